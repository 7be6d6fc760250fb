#pragma once
// The connection of a SQL Server profile: one TDS session behind a FIFO
// asynchronous lock. Every use of the session (a run, a probe) holds the lock
// for its whole length, so uses never overlap. The session closes its socket
// when the last share of it goes.

#include "src/db/session_loss.hpp"
#include "src/util/async_mutex.hpp"
#include "tds/client/client.hpp"

#include <memory>

namespace ostrafel::db {

class SqlServerSession {
 public:
  explicit SqlServerSession(std::unique_ptr<tds::TdsClient> client) : client_(std::move(client)) {}
  // A session that goes while the server has it inside a transaction
  // reports the loss (the server rolls the transaction back).
  ~SqlServerSession() {
    if (losses_ && client_ && client_->transaction_descriptor() != 0) losses_->report({.held = SessionState::transaction});
  }
  SqlServerSession(const SqlServerSession&) = delete;
  SqlServerSession& operator=(const SqlServerSession&) = delete;

  util::AsyncMutex& lock() { return lock_; }
  // Only while holding lock().
  tds::TdsClient& client() { return *client_; }

  // Set once, before the session is shared.
  void report_losses_to(std::shared_ptr<SessionLoss> losses) { losses_ = std::move(losses); }

 private:
  util::AsyncMutex lock_;
  std::unique_ptr<tds::TdsClient> client_;
  std::shared_ptr<SessionLoss> losses_;
};

}  // namespace ostrafel::db
