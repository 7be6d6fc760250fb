#pragma once
// The news that a connection id lost a server session while the session held
// an open transaction (so the server rolled it back). Whatever closes such a
// session reports it: a pool closing one of its connections, a SQL Server
// session going away. The id's next run of the user's text takes the news
// and says so instead of running on a new session as if nothing happened.

#include <atomic>

namespace ostrafel::db {

class SessionLoss {
 public:
  void report() { lost_.store(true); }
  // Whether a loss was reported since the last take; forgets it.
  bool take() { return lost_.exchange(false); }

 private:
  std::atomic<bool> lost_{false};
};

}  // namespace ostrafel::db
