#pragma once
// The monotonic clock behind the long time constants (schema cache age, pool
// idle and lifetime limits, SQL Server verification age), injectable so that
// tests move time on instead of sleeping.

#include <atomic>
#include <chrono>
#include <memory>

namespace ostrafel::db {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
};

// The process's steady clock (one shared instance).
std::shared_ptr<const Clock> steady_clock();

// A clock that stands still until advanced; safe to read from any thread.
class ManualClock final : public Clock {
 public:
  ManualClock() : now_(std::chrono::steady_clock::now().time_since_epoch().count()) {}
  time_point now() const override { return time_point(time_point::duration(now_.load())); }
  void advance(std::chrono::steady_clock::duration by) { now_ += by.count(); }

 private:
  std::atomic<time_point::rep> now_;
};

}  // namespace ostrafel::db
