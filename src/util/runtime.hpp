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
#include <variant>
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

// Runs `fn` on a thread of `pool` and resumes the caller on its own executor
// with fn's result (an exception thrown by fn is rethrown in the caller).
// Cancelling the await resumes the caller at once with operation_aborted;
// `fn` still runs to its end on its thread and its result is dropped, so
// whatever it holds is released there.
// Pass a named lambda (std::move(fn)), never a lambda written inside the
// co_await expression: g++ 12 destroys such a temporary twice.
template <typename Fn>
auto run_blocking(asio::thread_pool& pool, Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
  using R = std::invoke_result_t<Fn&>;
  using Value = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  struct Shared {
    std::atomic<bool> done{false};
    std::optional<Value> value;
    std::exception_ptr error;
  };
  auto shared = std::make_shared<Shared>();

  // Named, not written inside the co_await: g++ 12 destroys a lambda
  // temporary of a co_await expression twice (and with it this capture).
  auto initiation = [&pool, &fn, shared](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto ex = asio::get_associated_executor(handler);
        auto holder = std::make_shared<std::optional<decltype(handler)>>(std::move(handler));
        auto finish = [shared, holder, ex](std::error_code ec) {
          if (shared->done.exchange(true)) return;
          asio::post(ex, [holder, ec]() mutable { std::move(**holder)(ec); });
        };
        if (slot.is_connected()) {
          slot.assign([finish](asio::cancellation_type) { finish(asio::error::operation_aborted); });
        }
        asio::post(pool, [fn = std::move(fn), shared, finish]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              shared->value.emplace();
            } else {
              shared->value.emplace(fn());
            }
          } catch (...) {
            shared->error = std::current_exception();
          }
          finish(std::error_code{});
        });
      };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::error_code)>(std::move(initiation),
                                                                                      asio::use_awaitable);

  if (shared->error) std::rethrow_exception(shared->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*shared->value);
}

}  // namespace ostrafel::util
