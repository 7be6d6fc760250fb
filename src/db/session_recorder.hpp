#pragma once
// Where a run records the server session its statement runs on, so that a
// cancel from another command can reach it, and what a run that a cancel
// reached answers.

#include "src/db/registry.hpp"
#include "src/db/run_outcome.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrafel::db {

// record() comes before the statement is sent. Once the statement's end has
// been read, settle() lets go of the record and, when a cancel for it is
// being sent, waits until that cancel is over, so that no cancel can reach a
// later statement of the session: false when it was not over within `limit`
// (the session must then close before it runs anything else). forget() lets
// go of the record without waiting, for a run that ends otherwise.
class SessionRecorder {
 public:
  virtual void record(std::uint64_t session_id) = 0;
  virtual void forget() = 0;
  virtual asio::awaitable<bool> settle(std::chrono::milliseconds limit) = 0;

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
  asio::awaitable<bool> settle(std::chrono::milliseconds limit) override;

  // Whether a cancel reached the server for the recorded statement.
  bool taken_by_cancel() const { return taken_by_cancel_; }
  // Whether Stop came while the statement ran but its cancel was never
  // sent: the statement ended first.
  bool stop_came_too_late() const { return taken_by_cancel_ || withdrawn_; }
  // Whether settle() gave up waiting for a cancel's answer.
  bool closed_unanswered() const { return closed_unanswered_; }

 private:
  void note(ConnectionRegistry::RecordEnd end);

  ConnectionRegistry& registry_;
  std::string id_;
  std::optional<ConnectionRegistry::BackendTicket> ticket_;
  bool taken_by_cancel_ = false;
  bool withdrawn_ = false;
  bool closed_unanswered_ = false;
};

// A run that the server ended on a cancel while a cancel for its session was
// under way failed because of that cancel: it answers the cancel text (with
// the statement of a script it stopped at), whichever of the server's error
// and the command's token reaches the command first. Any other failure stays
// what it is.
QueryFailure failure_after_cancel_check(QueryFailure failure, const RegistrySessions& sessions);

}  // namespace ostrafel::db
