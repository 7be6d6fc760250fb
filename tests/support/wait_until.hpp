#pragma once
// Polls a condition, for tests that wait for a server or a worker to reach a
// state.

#include <chrono>
#include <thread>

namespace ostrafel::testing {

// Whether `done` held before `limit` passed. The limit is a time, not a
// number of looks: a look that itself waits (a query to a server that has
// gone) uses it up as well, so a wait ends even then.
template <typename Pred>
[[nodiscard]] bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace ostrafel::testing
