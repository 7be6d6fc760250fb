#include "src/aad/boot_clock.hpp"

#include <time.h>

#include <limits>

namespace ostrafel::aad {

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(duration(static_cast<rep>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec));
}

BootClock::time_point expiry_after(BootClock::time_point now, std::uint64_t seconds) {
  constexpr auto kMax = std::numeric_limits<BootClock::rep>::max();
  const BootClock::rep base = now.time_since_epoch().count();
  const auto room = static_cast<std::uint64_t>(kMax - base) / 1'000'000'000u;
  if (seconds > room) return BootClock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace ostrafel::aad
