#pragma once
// The news that a connection id lost a server session while the session held
// an open transaction. Whatever closes such a session reports it: a pool
// closing one of its connections, a SQL Server session going away. The id's
// next run of the user's text takes the news and says so instead of running
// on a new session as if nothing happened.

#include <atomic>

namespace ostrafel::db {

// How a session that held an open transaction was lost.
enum class LostSession {
  none,
  open_transaction,    // the server rolled the transaction back
  ending_transaction,  // a statement that may have committed it was under way: its fate is unknown
};

class SessionLoss {
 public:
  // Of two reports before a take, the one that knows less wins.
  void report(LostSession how = LostSession::open_transaction) {
    LostSession now = lost_.load();
    while (now < how && !lost_.compare_exchange_weak(now, how)) {
    }
  }
  // What was reported since the last take; forgets it.
  LostSession take() { return lost_.exchange(LostSession::none); }

 private:
  std::atomic<LostSession> lost_{LostSession::none};
};

}  // namespace ostrafel::db
