#pragma once
// Runs a coroutine on a run time and waits for its result, for tests.

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace ostrafel::testing {

template <typename Executor, typename Awaitable>
auto run_sync(Executor ex, Awaitable aw, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto fut = asio::co_spawn(ex, std::move(aw), asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish");
  return fut.get();
}

}  // namespace ostrafel::testing
