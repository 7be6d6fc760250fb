#pragma once
// The connection of a SQL Server profile: one TDS session behind a FIFO
// asynchronous lock. Every use of the session (a run, a probe) holds the lock
// for its whole length, so uses never overlap. The session closes its socket
// when the last share of it goes.
//
// The user's session also keeps a second session of the id, its aside, for
// the schema reads and connection checks: they never wait for the user's
// session, and a failure there closes only the aside.

#include "src/db/session_loss.hpp"
#include "src/util/async_mutex.hpp"
#include "tds/client/client.hpp"

#include <memory>
#include <mutex>
#include <string_view>

namespace ostrafel::db {

class SqlServerSession {
 public:
  explicit SqlServerSession(std::unique_ptr<tds::TdsClient> client) : client_(std::move(client)) {}
  // A session that goes while it holds what the user set (an open
  // transaction as the server reported it, SET values, temporary tables)
  // reports the loss, and whether a COMMIT was under way.
  ~SqlServerSession() {
    if (!losses_ || !client_) return;
    if (const LostSession lost = holding()) losses_->report(lost);
  }
  SqlServerSession(const SqlServerSession&) = delete;
  SqlServerSession& operator=(const SqlServerSession&) = delete;

  util::AsyncMutex& lock() { return lock_; }
  // Only while holding lock().
  tds::TdsClient& client() { return *client_; }

  // Set once, before the session is shared.
  void report_losses_to(std::shared_ptr<SessionLoss> losses) { losses_ = std::move(losses); }

  // What a new session would not have, judged by what ran on this one and
  // by the server's transaction descriptor; a COMMIT under way inside an
  // open transaction leaves the transaction's fate unknown.
  LostSession holding() const {
    std::lock_guard lock(state_mutex_);
    SessionState held = set_;
    const bool in_transaction = client_->transaction_descriptor() != 0;
    if (in_transaction) held.add(SessionState::transaction);
    return LostSession{.held = held, .ending_transaction = in_transaction && ending_};
  }
  // Only while holding lock(): a batch of the user's text is about to be
  // sent, and its answer was read to its end.
  void note_sending(std::string_view batch);
  void note_answered() {
    std::lock_guard lock(state_mutex_);
    ending_ = false;
  }

  // The id's aside session (none yet, or it was dropped).
  std::shared_ptr<SqlServerSession> aside() const {
    std::lock_guard lock(state_mutex_);
    return aside_;
  }
  void set_aside(std::shared_ptr<SqlServerSession> aside) {
    std::lock_guard lock(state_mutex_);
    aside_ = std::move(aside);
  }
  // Lets go of `which` when it is still the aside.
  void drop_aside(const std::shared_ptr<SqlServerSession>& which) {
    std::lock_guard lock(state_mutex_);
    if (aside_ == which) aside_.reset();
  }

 private:
  util::AsyncMutex lock_;
  std::unique_ptr<tds::TdsClient> client_;
  std::shared_ptr<SessionLoss> losses_;
  mutable std::mutex state_mutex_;  // a leaf lock over the members below
  SessionState set_;
  bool ending_ = false;
  std::shared_ptr<SqlServerSession> aside_;
};

}  // namespace ostrafel::db
