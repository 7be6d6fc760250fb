#pragma once
// Runs a coroutine on a run time and waits for its result, for tests.
//
// The coroutine runs on a strand of its own, as every command of the
// application does: the branches of an awaitable operator (a request raced
// against its time-out, a wait against its cancellation) then never run on
// two worker threads at once, which the sessions and sockets they share do
// not allow.

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace ostrafel::testing {

template <typename Executor, typename Awaitable>
auto run_sync(Executor ex, Awaitable aw, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto fut = asio::co_spawn(asio::make_strand(ex), std::move(aw), asio::use_future);
  if (fut.wait_for(limit) != std::future_status::ready) throw std::runtime_error("coroutine did not finish");
  return fut.get();
}

}  // namespace ostrafel::testing
