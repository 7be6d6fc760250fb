#pragma once
// A monotonic clock that keeps counting while the machine is suspended
// (CLOCK_BOOTTIME), so that a token lifetime measured on it also runs out
// during a suspend. Token expiry is measured on it, never on the wall clock.

#include <chrono>
#include <cstdint>

namespace ostrafel::aad {

struct BootClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

// `now` plus `seconds`, saturated at the clock's last instant: the token
// endpoint may name any unsigned 64-bit lifetime.
BootClock::time_point expiry_after(BootClock::time_point now, std::uint64_t seconds);

}  // namespace ostrafel::aad
