#pragma once
// Waiting on a socket that a database client library owns (libpq,
// Connector/C) through the run time's reactor.
//
// The library keeps its descriptor and closes it when it likes. We register a
// duplicate with the reactor instead, so closing our watch never closes the
// library's socket, and the library closing its socket never leaves the
// reactor watching a number that the system has handed to someone else.
//
// The duplicate is in the reactor only while a wait is on. A registered
// socket wakes the reactor's thread for every piece of data that arrives,
// even while the library reads it on another thread without waiting; a big
// answer read in a loop would pay a wake-up of another thread per piece.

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
  ForeignSocketWatch(ForeignSocketWatch&& other) noexcept;
  ForeignSocketWatch& operator=(ForeignSocketWatch&& other) noexcept;
  ~ForeignSocketWatch();

  // Duplicates `fd` (which stays the caller's) for waits through the
  // executor's reactor. Fails with the system's error when the descriptor
  // cannot be duplicated or registered.
  static std::expected<ForeignSocketWatch, std::error_code> attach(const asio::any_io_executor& ex,
                                                                   int fd);

  // The library's descriptor this watch was made for.
  int watched_fd() const { return watched_fd_; }

  // Completes once the socket is ready for one of `wanted` (a SocketReady
  // set; both bits wait for whichever comes first) and answers the ready
  // set. A hang-up or socket error counts as ready for everything asked, so
  // the library gets to see it. Readiness that came before the wait counts.
  // Throws system_error: operation_aborted when the await is cancelled, the
  // reactor's error when the wait fails. One wait at a time.
  asio::awaitable<unsigned> wait(unsigned wanted);

 private:
  ForeignSocketWatch(int watched_fd, int dup_fd, std::unique_ptr<asio::posix::stream_descriptor> reactor)
      : watched_fd_(watched_fd), dup_fd_(dup_fd), reactor_(std::move(reactor)) {}

  int watched_fd_ = -1;
  int dup_fd_ = -1;  // ours; given to `reactor_` for the length of a wait
  std::unique_ptr<asio::posix::stream_descriptor> reactor_;
};

// One wait on a descriptor without keeping a watch: for a library that may
// replace its socket between two waits (while it connects).
asio::awaitable<unsigned> wait_foreign_socket(int fd, unsigned wanted);

}  // namespace ostrafel::platform
