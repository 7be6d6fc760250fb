// The cancellation token, the FIFO mutex and blocking work under concurrency.

#include "src/util/async_mutex.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/run_sync.hpp"
#include "tests/support/wait_until.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ostrafel::testing::run_sync;
using ostrafel::util::AsyncMutex;
using ostrafel::util::CancellationToken;
using ostrafel::util::Runtime;
using ostrafel::testing::wait_until;

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Never finishes on its own.
asio::awaitable<int> endless() {
  asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::hours(24));
  co_await t.async_wait(asio::use_awaitable);
  co_return 1;
}

}  // namespace

TEST(CancellationToken, FiringFromAnotherThreadEndsTheRace) {
  Runtime rt(2, 2);
  CancellationToken token;
  std::atomic<bool> racing{false};
  // Fires once the race is about to wait (a fire that still comes first ends
  // the wait at once, so either order is sound).
  std::thread firer([&] {
    EXPECT_TRUE(wait_until([&] { return racing.load(); }));
    token.fire();
  });
  auto which = run_sync(rt.executor(), [&]() -> asio::awaitable<std::size_t> {
    racing = true;
    auto r = co_await (endless() || token.wait());
    co_return r.index();
  }());
  firer.join();
  EXPECT_EQ(which, 1u);
  EXPECT_TRUE(token.fired());
}

TEST(CancellationToken, WaitAfterFireCompletesAtOnceAndLosingWaitIsCancelled) {
  Runtime rt(2, 2);
  CancellationToken fired;
  fired.fire();
  fired.fire();  // idempotent
  EXPECT_NO_THROW(run_sync(rt.executor(), fired.wait()));

  // The work wins: the token's wait is cancelled and leaves no waiter behind.
  CancellationToken idle;
  auto which = run_sync(rt.executor(), [&]() -> asio::awaitable<std::size_t> {
    auto r = co_await ([]() -> asio::awaitable<int> { co_return 7; }() || idle.wait());
    co_return r.index();
  }());
  EXPECT_EQ(which, 0u);
  idle.fire();  // nothing left to wake; must not touch a finished frame
}

TEST(CancellationToken, ManyWaitersAllWake) {
  Runtime rt(4, 2);
  CancellationToken token;
  std::atomic<int> waiting{0};
  std::atomic<int> woken{0};
  std::vector<std::future<void>> futs;
  for (int i = 0; i < 50; ++i) {
    futs.push_back(asio::co_spawn(rt.executor(), [](CancellationToken t, std::atomic<int>& ready,
                                                    std::atomic<int>& n) -> asio::awaitable<void> {
      ++ready;
      co_await t.wait();
      ++n;
    }(token, waiting, woken), asio::use_future));
  }
  EXPECT_TRUE(wait_until([&] { return waiting.load() == 50; }));
  token.fire();
  for (auto& f : futs) ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(woken.load(), 50);
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  // One worker thread runs the spawned coroutines in the order they were
  // posted, so each reaches lock() in that order.
  Runtime rt(1, 1);
  AsyncMutex mutex;
  ASSERT_TRUE(mutex.try_lock());  // hold it while the waiters queue up
  std::vector<int> order;
  std::vector<std::future<void>> futs;
  for (int i = 0; i < 20; ++i) {
    // Everything goes in as parameters: a lambda's captures die with the
    // temporary closure, before the coroutine runs.
    futs.push_back(asio::co_spawn(rt.executor(), [](AsyncMutex& m, std::vector<int>& out, int i) -> asio::awaitable<void> {
      auto guard = co_await m.lock();
      out.push_back(i);
      co_await sleep_for(1ms);
    }(mutex, order, i), asio::use_future));
  }
  // Posted after the twenty, this runs once each of them waits in lock().
  run_sync(rt.executor(), []() -> asio::awaitable<void> { co_return; }());
  mutex.unlock();
  for (auto& f : futs) ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

struct Shared {
  AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  int counter = 0;  // guarded by the mutex only
};

asio::awaitable<void> bump(Shared& s) {
  for (int k = 0; k < 50; ++k) {
    auto guard = co_await s.mutex.lock();
    if (s.inside.fetch_add(1) != 0) s.overlap = true;
    ++s.counter;
    s.inside.fetch_sub(1);
  }
}

TEST(AsyncMutex, ExcludesHoldersOnManyThreads) {
  Runtime rt(4, 1);
  Shared shared;
  std::vector<std::future<void>> futs;
  for (int i = 0; i < 40; ++i) futs.push_back(asio::co_spawn(rt.executor(), bump(shared), asio::use_future));
  for (auto& f : futs) ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(shared.overlap.load());
  EXPECT_EQ(shared.counter, 40 * 50);
}

TEST(AsyncMutex, CancelledWaitLeavesTheQueueWithoutTheLock) {
  Runtime rt(2, 2);
  AsyncMutex mutex;
  ASSERT_TRUE(mutex.try_lock());
  auto which = run_sync(rt.executor(), [&]() -> asio::awaitable<std::size_t> {
    auto r = co_await (mutex.lock() || sleep_for(10ms));
    co_return r.index();
  }());
  EXPECT_EQ(which, 1u);  // the time-out won; the wait was withdrawn
  mutex.unlock();        // nobody is queued: the mutex becomes free
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

TEST(RunBlocking, ReturnsValuesRethrowsAndRunsOffTheWorkers) {
  Runtime rt(2, 2);
  auto caller = std::this_thread::get_id();
  auto [value, worker_thread] = run_sync(rt.executor(), [&]() -> asio::awaitable<std::pair<int, std::thread::id>> {
    auto work = [] { return std::this_thread::get_id(); };
    auto id = co_await ostrafel::util::run_blocking(rt.blocking_pool(), std::move(work));
    co_return std::pair{42, id};
  }());
  EXPECT_EQ(value, 42);
  EXPECT_NE(worker_thread, caller);

  EXPECT_THROW(run_sync(rt.executor(), [&]() -> asio::awaitable<void> {
                 auto work = []() -> int { throw std::runtime_error("boom"); };
                 co_await ostrafel::util::run_blocking(rt.blocking_pool(), std::move(work));
               }()),
               std::runtime_error);
}

TEST(RunBlocking, CancelledAwaitResumesAtOnceWhileTheWorkFinishes) {
  Runtime rt(2, 2);
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  CancellationToken token;
  std::thread firer([&] {
    if (wait_until([&] { return started.load(); })) token.fire();
  });
  auto which = run_sync(rt.executor(), [&]() -> asio::awaitable<std::size_t> {
    // The blocking call holds its thread until the test lets it go, so it is
    // still running when the token ends the await.
    auto work = [&] {
      started = true;
      const bool released = wait_until([&] { return release.load(); });
      finished = true;
      return released ? 1 : 0;
    };
    auto r = co_await (ostrafel::util::run_blocking(rt.blocking_pool(), std::move(work)) || token.wait());
    co_return r.index();
  }());
  firer.join();
  EXPECT_EQ(which, 1u);
  EXPECT_FALSE(finished.load());  // the caller did not wait for the blocking call
  release = true;
  EXPECT_TRUE(wait_until([&] { return finished.load(); }));  // which still runs to its end on its own thread
}
