#pragma once
// Where a run records the server session its statement runs on, so that a
// cancel from another command can reach it, and what a run that a cancel
// reached answers.

#include "src/db/registry.hpp"
#include "src/db/run_outcome.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace ostrafel::db {

// record() comes before the statement is sent; forget() when the run is
// over, however it ended.
class SessionRecorder {
 public:
  virtual void record(std::uint64_t session_id) = 0;
  virtual void forget() = 0;

 protected:
  ~SessionRecorder() = default;
};

// Forgets the recorded session when the run's scope ends, however it ends.
class ForgetSession {
 public:
  explicit ForgetSession(SessionRecorder& s) : sessions_(s) {}
  ~ForgetSession() { sessions_.forget(); }
  ForgetSession(const ForgetSession&) = delete;
  ForgetSession& operator=(const ForgetSession&) = delete;

 private:
  SessionRecorder& sessions_;
};

// Records a run's session id in the registry under its connection id; the
// run's ticket removes exactly its own record again.
class RegistrySessions final : public SessionRecorder {
 public:
  RegistrySessions(ConnectionRegistry& registry, std::string id) : registry_(registry), id_(std::move(id)) {}

  void record(std::uint64_t session_id) override;
  void forget() override;

  // Whether a cancel took the recorded id while the run was going on.
  bool taken_by_cancel() const { return taken_by_cancel_; }

 private:
  ConnectionRegistry& registry_;
  std::string id_;
  std::optional<ConnectionRegistry::BackendTicket> ticket_;
  bool taken_by_cancel_ = false;
};

// A run that the server ended on a cancel while a cancel for its session was
// under way failed because of that cancel: it answers the cancel text,
// whichever of the server's error and the command's token reaches the command
// first. Any other failure stays what it is.
QueryFailure failure_after_cancel_check(QueryFailure failure, const RegistrySessions& sessions);

// A run whose statement ended while a cancel for it was being sent waits
// (briefly) until the cancel is over, so that it lands on no later statement.
asio::awaitable<void> wait_for_cancels(const ConnectionRegistry& registry, const std::string& id);

}  // namespace ostrafel::db
