/*
 * Relays bytes between accepted clients and one IPv4 target on a background thread, until
 * stall_open_connections marks the pairs present and their servers' bytes are left unread. Each
 * turn of serve copies the descriptors under mutex_, polls without it, then forwards and drops
 * ended pairs under it again. Nothing wakes the poll on request; its 50 ms limit brings the thread
 * back to look at the flags.
 */
#include "tests/support/stalling_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ostrafel::testing {
namespace {

sockaddr_in loopback_address(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("stalling proxy: not an IPv4 address: " + host);
  }
  return address;
}

// Moves what is readable on `from` to `to`; false when `from` ended or failed.
bool forward(int from, int to) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0) return false;
  // Nothing to read after all, or an interrupted call, leaves the pair open; other errors end it.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  for (ssize_t sent = 0; sent < n;) {
    // send may take only part of the buffer, so the loop goes on from `sent`. MSG_NOSIGNAL makes a
    // closed peer an error return instead of a SIGPIPE.
    const ssize_t w = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{to, POLLOUT, 0};
      if (::poll(&writable, 1, 1000) <= 0) return false;  // a peer that reads nothing for a second is dropped
      continue;
    }
    if (w <= 0) return false;
    sent += w;
  }
  return true;
}

}  // namespace

StallingProxy::StallingProxy(std::string host, std::uint16_t port) : host_(std::move(host)), target_port_(port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("stalling proxy: no socket");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 asks the kernel for a free port, read back below into port_.
  sockaddr_in address = loopback_address("127.0.0.1", 0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("stalling proxy: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

StallingProxy::~StallingProxy() {
  stop_ = true;
  // The join comes before the closing, so the thread no longer uses the descriptors when they go.
  thread_.join();
  for (Pair& pair : pairs_) close_pair(pair);
  ::close(listener_);
}

void StallingProxy::stall_open_connections() {
  std::lock_guard lock(mutex_);
  // The client side goes on being forwarded, so the server still receives requests whose answers
  // are kept back.
  for (Pair& pair : pairs_) pair.stalled = true;
}

void StallingProxy::close_pair(Pair& pair) {
  if (pair.client >= 0) ::close(pair.client);
  if (pair.server >= 0) ::close(pair.server);
  pair.client = pair.server = -1;
}

void StallingProxy::serve() {
  while (!stop_) {
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      for (const Pair& pair : pairs_) {
        fds.push_back({pair.client, POLLIN, 0});
        // A stalled connection's server side is not read: its bytes stay there.
        fds.push_back({pair.stalled ? -1 : pair.server, POLLIN, 0});
      }
    }
    // A time-out or a failed poll starts a new turn, which tests stop_ and builds the list again.
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = loopback_address(host_, target_port_);
        // The connect runs without mutex_, so a slow target does not hold up a caller of
        // stall_open_connections.
        if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
          std::lock_guard lock(mutex_);
          pairs_.push_back(Pair{client, server, false});
          ++accepted_;
        } else {
          ::close(client);
          if (server >= 0) ::close(server);
        }
      }
    }
    std::lock_guard lock(mutex_);
    // Only the pairs polled above; one accepted meanwhile waits for the next turn.
    const std::size_t polled = (fds.size() - 1) / 2;
    // Entry 0 is the listener and pair k has entries 1 + 2k and 2 + 2k: two pairs make five
    // entries, so polled is 2 and a pair just accepted at index 2 is passed over.
    for (std::size_t k = 0; k < polled && k < pairs_.size(); ++k) {
      Pair& pair = pairs_[k];
      const short from_client = fds[1 + 2 * k].revents;
      const short from_server = fds[2 + 2 * k].revents;
      bool open = true;
      if (from_client & (POLLIN | POLLHUP | POLLERR)) open = forward(pair.client, pair.server);
      // stalled is read again here, since it may have been set while the poll slept.
      if (open && !pair.stalled && (from_server & (POLLIN | POLLHUP | POLLERR))) {
        open = forward(pair.server, pair.client);
      }
      if (!open) close_pair(pair);
    }
    // Ended pairs go only after the loop, as erasing earlier would break the match between pairs
    // and poll entries.
    std::erase_if(pairs_, [](const Pair& pair) { return pair.client < 0; });
  }
}

}  // namespace ostrafel::testing
