/*
 * Waits for readiness on a descriptor that belongs to someone else by way of a duplicate. attach
 * makes the duplicate and tries it on the reactor once; each wait then registers it through
 * Registered, awaits one or both directions and takes it out again. Between waits reactor_ holds
 * no descriptor, so dup_fd_ alone owns the duplicate and the destructor closes it.
 * wait_foreign_socket does all of this for a single wait.
 */
#include "src/platform/socket_wait.hpp"

#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace ostrafel::platform {

using namespace asio::experimental::awaitable_operators;

namespace {

// Hands the duplicate to the reactor for one wait and takes it back after,
// however the wait ends.
class Registered {
 public:
  Registered(asio::posix::stream_descriptor& reactor, int fd) : reactor_(reactor) {
    asio::error_code ec;
    reactor_.assign(fd, ec);
    if (ec) throw std::system_error(ec);
  }
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  ~Registered() {
    // release gives the descriptor up without closing it; closing stays with ForeignSocketWatch,
    // which uses it again for the next wait.
    if (reactor_.is_open()) (void)reactor_.release();
  }

 private:
  asio::posix::stream_descriptor& reactor_;
};

}  // namespace

std::expected<ForeignSocketWatch, std::error_code> ForeignSocketWatch::attach(
    const asio::any_io_executor& ex, int fd) {
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  auto reactor = std::make_unique<asio::posix::stream_descriptor>(ex);
  // Registered once here, so that a descriptor the reactor cannot take fails
  // now rather than at the first wait.
  asio::error_code ec;
  reactor->assign(dup_fd, ec);
  if (ec) {
    ::close(dup_fd);
    return std::unexpected(ec);
  }
  (void)reactor->release();
  return ForeignSocketWatch(fd, dup_fd, std::move(reactor));
}

// The source is left with -1 for both numbers, so its destructor closes nothing and the duplicate
// is closed once.
ForeignSocketWatch::ForeignSocketWatch(ForeignSocketWatch&& other) noexcept
    : watched_fd_(std::exchange(other.watched_fd_, -1)),
      dup_fd_(std::exchange(other.dup_fd_, -1)),
      reactor_(std::move(other.reactor_)) {}

ForeignSocketWatch& ForeignSocketWatch::operator=(ForeignSocketWatch&& other) noexcept {
  if (this != &other) {
    if (dup_fd_ >= 0) ::close(dup_fd_);
    watched_fd_ = std::exchange(other.watched_fd_, -1);
    dup_fd_ = std::exchange(other.dup_fd_, -1);
    reactor_ = std::move(other.reactor_);
  }
  return *this;
}

ForeignSocketWatch::~ForeignSocketWatch() {
  if (dup_fd_ >= 0) ::close(dup_fd_);
}

asio::awaitable<unsigned> ForeignSocketWatch::wait(unsigned wanted) {
  using asio::posix::descriptor_base;
  const bool want_read = (wanted & kSocketReadable) != 0;
  const bool want_write = (wanted & kSocketWritable) != 0;
  // Lives in the coroutine's frame, so the duplicate leaves the reactor on return, on an error and
  // on cancellation alike. The watch must outlive the wait.
  const Registered registered(*reactor_, dup_fd_);
  if (want_read && want_write) {
    // The first wait to succeed cancels the other, so one bit is reported even when the socket is
    // ready both ways.
    auto which = co_await (reactor_->async_wait(descriptor_base::wait_read, asio::use_awaitable) ||
                           reactor_->async_wait(descriptor_base::wait_write, asio::use_awaitable));
    co_return util::first_won(which) ? kSocketReadable : kSocketWritable;
  }
  if (want_write) {
    co_await reactor_->async_wait(descriptor_base::wait_write, asio::use_awaitable);
    co_return kSocketWritable;
  }
  // Also reached when `wanted` has neither bit set.
  co_await reactor_->async_wait(descriptor_base::wait_read, asio::use_awaitable);
  co_return kSocketReadable;
}

asio::awaitable<unsigned> wait_foreign_socket(int fd, unsigned wanted) {
  auto watch = ForeignSocketWatch::attach(co_await asio::this_coro::executor, fd);
  if (!watch) throw std::system_error(watch.error());
  co_return co_await watch->wait(wanted);
}

}  // namespace ostrafel::platform
