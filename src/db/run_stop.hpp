#pragma once
// How Stop reaches a run of the user's text that is let finish on its own.
//
// A pooled run whose statement is already on the server (where the
// server-side cancel ends it) is not abandoned: it reads the statement's
// answer to its end, answers what the server did, and gives its connection
// back to the pool with the user's session as the server left it (an open
// transaction, SET values, temporary tables, the current database). It sends
// nothing more, and it has kStopSettleLimit for that; after it the run is
// abandoned, its connection closed and its outcome unknown. A run that holds
// no pooled connection yet is abandoned at once. A SQL Server run that holds
// its session sends ATTENTION itself and settles the same way.

#include "src/util/cancellation_token.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

namespace ostrafel::db {

// How long a stopped run's connection may take to read its statement's end
// (AppState keeps the limit in force; tests shorten it).
inline constexpr std::chrono::milliseconds kStopSettleLimit{5'000};
// How long an abandoned run may take to let go of what it held.
inline constexpr std::chrono::milliseconds kSettledWaitMargin{2'000};

struct RunStop {
  // Stop was pressed: the run sends no further statement.
  std::atomic<bool> requested{false};
  // The run holds a pooled connection (from its lease to its release).
  std::atomic<bool> leased{false};

  // Marks Stop as pressed and interrupts a statement that runs in this
  // process (SQLite) while it runs.
  void request() {
    requested = true;
    pressed.fire();
    std::lock_guard lock(mutex);
    if (interrupt) interrupt();
  }

  // Fired with `requested`: a SQL Server run waiting for its answer sends
  // its cancel then.
  util::CancellationToken pressed;

  std::mutex mutex;  // guards `interrupt`
  std::function<void()> interrupt;
};

// Lets Stop interrupt a statement for a scope (the statement's run on its
// thread).
class InterruptWhileRunning {
 public:
  InterruptWhileRunning(RunStop* stop, std::function<void()> interrupt) : stop_(stop) {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex);
    stop_->interrupt = std::move(interrupt);
    if (stop_->requested) stop_->interrupt();
  }
  ~InterruptWhileRunning() {
    if (!stop_) return;
    std::lock_guard lock(stop_->mutex);
    stop_->interrupt = nullptr;
  }
  InterruptWhileRunning(const InterruptWhileRunning&) = delete;
  InterruptWhileRunning& operator=(const InterruptWhileRunning&) = delete;

 private:
  RunStop* stop_;
};

// Marks a run's stop as holding a pooled connection for a scope.
class HoldingLease {
 public:
  explicit HoldingLease(RunStop* stop) : stop_(stop) {
    if (stop_) stop_->leased = true;
  }
  ~HoldingLease() {
    if (stop_) stop_->leased = false;
  }
  HoldingLease(const HoldingLease&) = delete;
  HoldingLease& operator=(const HoldingLease&) = delete;

 private:
  RunStop* stop_;
};

inline bool stop_requested(const RunStop* stop) { return stop && stop->requested; }

}  // namespace ostrafel::db
