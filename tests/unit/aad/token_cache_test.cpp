#include "src/aad/token_cache.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ostrafel::aad {
namespace {

using namespace std::chrono_literals;
const BootClock::time_point kStart{std::chrono::hours(1)};

TEST(TokenCache, ServesOnlyWhileMoreThanTheMarginIsLeft) {
  TokenCache cache;
  cache.insert("a", "tok", expiry_after(kStart, 3600));
  EXPECT_EQ(cache.lookup("a", kStart), "tok");
  EXPECT_EQ(cache.lookup("a", kStart + 3300s - 1ns), "tok");
  EXPECT_EQ(cache.lookup("a", kStart + 3300s), std::nullopt);  // exactly 300 s left
  EXPECT_EQ(cache.lookup("a", kStart + 4000s), std::nullopt);
  EXPECT_EQ(cache.lookup("a", kStart), "tok");  // a miss keeps the entry

  cache.insert("short", "s", expiry_after(kStart, 300));
  EXPECT_EQ(cache.lookup("short", kStart), std::nullopt);
}

TEST(TokenCache, IdsAreExactKeys) {
  TokenCache cache;
  cache.insert("Conn", "upper", expiry_after(kStart, 3600));
  cache.insert("conn", "lower", expiry_after(kStart, 3600));
  EXPECT_EQ(cache.lookup("Conn", kStart), "upper");
  EXPECT_EQ(cache.lookup("conn", kStart), "lower");
  EXPECT_EQ(cache.lookup(" conn", kStart), std::nullopt);
  cache.insert("conn", "newer", expiry_after(kStart, 3600));
  EXPECT_EQ(cache.lookup("conn", kStart), "newer");
  cache.remove("conn");
  cache.remove("never-there");
  EXPECT_EQ(cache.lookup("conn", kStart), std::nullopt);
  EXPECT_EQ(cache.lookup("Conn", kStart), "upper");
}

TEST(TokenCache, HugeLifetimesSaturateAndStayServed) {
  TokenCache cache;
  const auto far = expiry_after(kStart, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(far, BootClock::time_point::max());
  cache.insert("a", "tok", far);
  EXPECT_EQ(cache.lookup("a", kStart + std::chrono::hours(24 * 365 * 100)), "tok");
  EXPECT_EQ(expiry_after(kStart, 0), kStart);
}

TEST(TokenCache, BootClockMovesForward) {
  const auto a = BootClock::now();
  const auto b = BootClock::now();
  EXPECT_LE(a, b);
  EXPECT_GT(a.time_since_epoch().count(), 0);
}

}  // namespace
}  // namespace ostrafel::aad
