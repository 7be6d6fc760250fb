#pragma once
// A first-come-first-served asynchronous mutex. Waiters are served strictly in
// the order they asked; a wait that is cancelled leaves the queue without
// taking the lock. The lock is handed over directly on unlock, so no later
// arrival can overtake a waiter.

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>

namespace ostrafel::util {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes once the caller holds the lock (then it must call unlock()).
  template <typename CompletionToken>
  auto async_lock(CompletionToken&& token) {
    return asio::async_initiate<CompletionToken, void(std::error_code)>(
        [st = state_](auto handler) { start_lock(st, std::move(handler)); }, token);
  }

  // Waits for the lock; the guard releases it. Throws when cancelled.
  asio::awaitable<Guard> lock() {
    co_await async_lock(asio::use_awaitable);
    co_return Guard(this);
  }

  bool try_lock();
  void unlock();

 private:
  using Waiter = std::move_only_function<void(std::error_code)>;
  struct Entry {
    std::uint64_t id;
    Waiter waiter;
  };
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::uint64_t next_id = 0;
    std::list<Entry> queue;
  };

  template <typename Handler>
  static void start_lock(const std::shared_ptr<State>& st, Handler handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler);
    Waiter waiter = [ex, h = std::move(handler)](std::error_code ec) mutable {
      asio::post(ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
    };
    std::unique_lock lock(st->mutex);
    if (!st->locked) {
      st->locked = true;
      lock.unlock();
      waiter(std::error_code{});
      return;
    }
    const std::uint64_t id = st->next_id++;
    st->queue.push_back(Entry{id, std::move(waiter)});
    // Still under the lock: nobody can complete the wait (and let its owner
    // reuse the slot) before the slot is set.
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(st), id](asio::cancellation_type) {
        if (auto s = weak.lock()) cancel_wait(*s, id);
      });
    }
  }

  static void cancel_wait(State& st, std::uint64_t id);

  std::shared_ptr<State> state_;
};

}  // namespace ostrafel::util
