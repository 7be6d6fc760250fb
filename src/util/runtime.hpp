#pragma once
// The run time of the back end: one io_context served by a few worker threads
// for command tasks and all network I/O, and a pool of blocking threads for
// work that cannot wait asynchronously (SQLite, libsecret, libcurl, files).

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <system_error>
#include <vector>

namespace ostrafel::util {

class Runtime {
 public:
  explicit Runtime(unsigned worker_threads = 0, unsigned blocking_threads = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Stops the workers and waits for them; pending handlers are dropped.
  void stop();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

namespace detail {

template <typename R>
struct BlockingSignature {
  using type = void(std::exception_ptr, R);
};
template <>
struct BlockingSignature<void> {
  using type = void(std::exception_ptr);
};

struct InitiateBlocking {
  asio::thread_pool* pool;

  template <typename Handler, typename Fn>
  void operator()(Handler handler, Fn fn) const {
    using R = std::invoke_result_t<Fn&>;
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    struct Shared {
      std::atomic<bool> done{false};
      std::optional<Handler> handler;
    };
    auto shared = std::make_shared<Shared>();
    shared->handler.emplace(std::move(handler));
    // Completes the caller once: with fn's outcome, or when cancelled.
    auto finish = [shared, ex](auto&&... result) {
      if (shared->done.exchange(true)) return;
      asio::post(ex, [shared, ... r = std::forward<decltype(result)>(result)]() mutable {
        std::move (*shared->handler)(std::move(r)...);
      });
    };
    if (slot.is_connected()) {
      slot.assign([finish](asio::cancellation_type) {
        auto aborted = std::make_exception_ptr(std::system_error(asio::error::operation_aborted));
        if constexpr (std::is_void_v<R>) {
          finish(aborted);
        } else {
          finish(aborted, R{});
        }
      });
    }
    asio::post(*pool, [fn = std::move(fn), finish]() mutable {
      if constexpr (std::is_void_v<R>) {
        std::exception_ptr error;
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
        finish(error);
      } else {
        std::exception_ptr error;
        std::optional<R> value;
        try {
          value.emplace(fn());
        } catch (...) {
          error = std::current_exception();
        }
        finish(error, value ? std::move(*value) : R{});
      }
    });
  }
};

}  // namespace detail

// Runs `fn` on a thread of `pool` and resumes the caller on its own executor
// with fn's result (an exception thrown by fn is rethrown in the caller).
// Cancelling the await resumes the caller at once with operation_aborted;
// `fn` still runs to its end on its thread and its result is dropped, so
// whatever it holds is released there. R must be default-constructible.
//
// g++ 12 mishandles a closure written as a temporary inside a co_await
// expression (it is copied bitwise and destroyed twice): name the closure
// first and move it in, `auto work = [...] {...}; co_await run_blocking(pool,
// std::move(work));`.
template <typename Fn>
auto run_blocking(asio::thread_pool& pool, Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  return asio::async_initiate<const asio::use_awaitable_t<>, typename detail::BlockingSignature<R>::type>(
      detail::InitiateBlocking{&pool}, asio::use_awaitable, std::move(fn));
}

}  // namespace ostrafel::util
