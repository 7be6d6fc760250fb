// Waits on a socket another library owns: readiness before and after the
// wait, cancelled waits, and what the watch does with the library's socket.

#include "src/platform/socket_wait.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/run_sync.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <thread>
#include <variant>

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ostrafel::platform::ForeignSocketWatch;
using ostrafel::platform::kSocketReadable;
using ostrafel::platform::kSocketWritable;
using ostrafel::testing::run_sync;
using ostrafel::util::Runtime;

namespace {

// A connected pair of stream sockets: `library` is the one the watch is
// made for, `peer` the far end.
struct SocketPair {
  int library = -1, peer = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    library = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    if (library >= 0) ::close(library);
    if (peer >= 0) ::close(peer);
  }
  void send(char c) const { ASSERT_EQ(::write(peer, &c, 1), 1); }
  // Reads what the library's end holds, as the library would, until it would block.
  std::size_t drain() const {
    std::size_t n = 0;
    char buf[4096];
    for (ssize_t got; (got = ::read(library, buf, sizeof buf)) > 0;) n += static_cast<std::size_t>(got);
    return n;
  }
};

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// The wait, or nothing once `limit` has passed.
asio::awaitable<std::optional<unsigned>> wait_at_most(ForeignSocketWatch& watch, unsigned wanted,
                                                      std::chrono::milliseconds limit) {
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto which = co_await (watch.wait(wanted) || timer.async_wait(asio::use_awaitable));
  if (which.index() == 0) co_return std::get<0>(which);
  co_return std::nullopt;
}

// Sends `c` on `pair` once the wait it races has begun, then waits until it
// is cancelled. As the second operand of ||, it starts only after the first
// has run up to its wait, and it yields once more before it sends.
asio::awaitable<void> send_while_waiting(const SocketPair& pair, char c) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  pair.send(c);
  asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(24));
  co_await forever.async_wait(asio::use_awaitable);
}

class SocketWaitTest : public ::testing::Test {
 protected:
  Runtime rt{2, 1};
  SocketPair pair;

  ForeignSocketWatch attach() {
    auto watch = ForeignSocketWatch::attach(rt.executor(), pair.library);
    if (!watch) throw std::system_error(watch.error());
    return std::move(*watch);
  }
};

TEST_F(SocketWaitTest, DataThatCameBeforeTheWaitOrDuringItEndsIt) {
  auto watch = attach();
  // Sent before the watch waits at all, and read only after the wait.
  pair.send('a');
  EXPECT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable, 10s)), kSocketReadable);
  EXPECT_EQ(pair.drain(), 1u);

  // Data that comes while nothing waits (the library reading on its own)
  // and is read: the next wait lasts until more comes.
  for (int round = 0; round < 3; ++round) {
    pair.send('b');
    EXPECT_EQ(pair.drain(), 1u);
  }
  EXPECT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable, 100ms)), std::nullopt);

  // Sent while the wait is on.
  const auto during = run_sync(rt.executor(), [&]() -> asio::awaitable<std::optional<unsigned>> {
    auto which = co_await (wait_at_most(watch, kSocketReadable, 10s) || send_while_waiting(pair, 'c'));
    co_return std::get<0>(which);
  }());
  EXPECT_EQ(during, kSocketReadable);
  EXPECT_EQ(pair.drain(), 1u);
}

TEST_F(SocketWaitTest, ReadableOrWritableAnswersWhatIsReady) {
  auto watch = attach();
  EXPECT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketWritable, 10s)), kSocketWritable);
  EXPECT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable | kSocketWritable, 10s)), kSocketWritable);
  EXPECT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable, 50ms)), std::nullopt);
  // The far end gone: a hang-up is ready for a read, so the library sees it.
  ::close(pair.peer);
  pair.peer = -1;
  EXPECT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable, 10s)), kSocketReadable);
}

TEST_F(SocketWaitTest, ManyWaitsAndCancelledOnesLeaveNothingBehind) {
  {
    // The reactor opens descriptors of its own at its first wait.
    auto first = attach();
    ASSERT_EQ(run_sync(rt.executor(), wait_at_most(first, kSocketReadable, 1ms)), std::nullopt);
  }
  const int before = open_descriptors();
  {
    auto watch = attach();
    for (int round = 0; round < 200; ++round) {
      // A wait cut short by its time-out, then one that ends with data.
      ASSERT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable, 1ms)), std::nullopt) << round;
      pair.send('x');
      ASSERT_EQ(run_sync(rt.executor(), wait_at_most(watch, kSocketReadable, 10s)), kSocketReadable) << round;
      ASSERT_EQ(pair.drain(), 1u);
    }
    // Moved: the moved-to watch waits; the moved-from one holds nothing.
    ForeignSocketWatch moved = std::move(watch);
    EXPECT_EQ(moved.watched_fd(), pair.library);
    pair.send('y');
    EXPECT_EQ(run_sync(rt.executor(), wait_at_most(moved, kSocketReadable, 10s)), kSocketReadable);
    EXPECT_EQ(open_descriptors(), before + 1);  // the duplicate, and only it
  }
  // The duplicate is closed with the watch; the library's socket stays its own.
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(is_open(pair.library));
  EXPECT_EQ(pair.drain(), 1u);
}

TEST(SocketWaitAttach, AnInvalidDescriptorIsRefused) {
  Runtime rt{1, 1};
  EXPECT_FALSE(ForeignSocketWatch::attach(rt.executor(), -1).has_value());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(ForeignSocketWatch::attach(rt.executor(), fds[0]).has_value());
}

}  // namespace
