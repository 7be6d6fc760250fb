#include "src/platform/socket_wait.hpp"

#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace ostrafel::platform {

using namespace asio::experimental::awaitable_operators;

std::expected<ForeignSocketWatch, std::error_code> ForeignSocketWatch::attach(
    const asio::any_io_executor& ex, int fd) {
  if (fd < 0) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  const int dup_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  auto desc = std::make_unique<asio::posix::stream_descriptor>(ex);
  asio::error_code ec;
  desc->assign(dup_fd, ec);
  if (ec) {
    ::close(dup_fd);
    return std::unexpected(ec);
  }
  return ForeignSocketWatch(fd, std::move(desc));
}

asio::awaitable<unsigned> ForeignSocketWatch::wait(unsigned wanted) {
  using asio::posix::descriptor_base;
  const bool want_read = (wanted & kSocketReadable) != 0;
  const bool want_write = (wanted & kSocketWritable) != 0;
  if (want_read && want_write) {
    auto which = co_await (dup_->async_wait(descriptor_base::wait_read, asio::use_awaitable) ||
                           dup_->async_wait(descriptor_base::wait_write, asio::use_awaitable));
    co_return util::first_won(which) ? kSocketReadable : kSocketWritable;
  }
  if (want_write) {
    co_await dup_->async_wait(descriptor_base::wait_write, asio::use_awaitable);
    co_return kSocketWritable;
  }
  co_await dup_->async_wait(descriptor_base::wait_read, asio::use_awaitable);
  co_return kSocketReadable;
}

asio::awaitable<unsigned> wait_foreign_socket(int fd, unsigned wanted) {
  auto watch = ForeignSocketWatch::attach(co_await asio::this_coro::executor, fd);
  if (!watch) throw std::system_error(watch.error());
  co_return co_await watch->wait(wanted);
}

}  // namespace ostrafel::platform
