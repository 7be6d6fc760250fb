#pragma once
// Waiting on a socket that a database client library owns (libpq,
// Connector/C) through the run time's reactor.
//
// The library keeps its descriptor and closes it when it likes. We register a
// duplicate with the reactor instead, so closing our watch never closes the
// library's socket, and the library closing its socket never leaves the
// reactor watching a number that the system has handed to someone else.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <expected>
#include <memory>
#include <system_error>

namespace ostrafel::platform {

// What a wait asks for and what it reports; a bit set.
enum SocketReady : unsigned {
  kSocketReadable = 1u << 0,
  kSocketWritable = 1u << 1,
};

class ForeignSocketWatch {
 public:
  ForeignSocketWatch(ForeignSocketWatch&&) noexcept = default;
  ForeignSocketWatch& operator=(ForeignSocketWatch&&) noexcept = default;
  ~ForeignSocketWatch() = default;

  // Duplicates `fd` (which stays the caller's) and registers the duplicate
  // with the executor's reactor. Fails with the system's error when the
  // descriptor cannot be duplicated or registered.
  static std::expected<ForeignSocketWatch, std::error_code> attach(const asio::any_io_executor& ex,
                                                                   int fd);

  // The library's descriptor this watch was made for.
  int watched_fd() const { return watched_fd_; }

  // Completes once the socket is ready for one of `wanted` (a SocketReady
  // set; both bits wait for whichever comes first) and answers the ready
  // set. A hang-up or socket error counts as ready for everything asked, so
  // the library gets to see it. Throws system_error: operation_aborted when
  // the await is cancelled, the reactor's error when the wait fails.
  asio::awaitable<unsigned> wait(unsigned wanted);

 private:
  ForeignSocketWatch(int watched_fd, std::unique_ptr<asio::posix::stream_descriptor> dup)
      : watched_fd_(watched_fd), dup_(std::move(dup)) {}

  int watched_fd_ = -1;
  std::unique_ptr<asio::posix::stream_descriptor> dup_;
};

// One wait on a descriptor without keeping a watch: for a library that may
// replace its socket between two waits (while it connects).
asio::awaitable<unsigned> wait_foreign_socket(int fd, unsigned wanted);

}  // namespace ostrafel::platform
