/*
 * Relays bytes between accepted clients and one fixed IPv4 target on a background thread, which
 * does the polling, reading and writing of the link sockets. Requests from other threads change
 * flags or link state under mutex_, and those that a sleeping poll would miss also write to an
 * eventfd. Client bytes pass through check_rule before they are forwarded, so an armed rule can
 * hold or cut a link at a chosen place in the stream. Listening starts before the thread does, and
 * the thread is joined before any descriptor is closed at the end.
 */
#include "tests/support/loopback_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ostrafel::testing {
namespace {

sockaddr_in ipv4_address(const std::string& host, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("loopback proxy: not an IPv4 address: " + host);
  }
  return address;
}

// Writes all of `data` to `to`; false when the peer is gone or reads nothing
// for a second.
bool send_all(int to, std::string_view data) {
  for (std::size_t sent = 0; sent < data.size();) {
    // The sockets are blocking, so MSG_DONTWAIT makes a full send buffer show up as EAGAIN and
    // leaves the waiting to the bounded poll below. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of a SIGPIPE.
    const ssize_t w = ::send(to, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{to, POLLOUT, 0};
      if (::poll(&writable, 1, 1000) <= 0) return false;
      continue;
    }
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}

// What is readable on `from` now: its bytes, or none when it ended or failed
// (an empty text when nothing was there after all).
std::optional<std::string> receive(int from) {
  char buffer[16384];
  const ssize_t n = ::recv(from, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n == 0) return std::nullopt;
  if (n < 0) {
    // An empty text keeps the link open: send_all has nothing to write and returns true.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::string();
    return std::nullopt;
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

LoopbackProxy::LoopbackProxy(std::string host, std::uint16_t port) : host_(std::move(host)), target_port_(port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener_ < 0 || wake_fd_ < 0) throw std::runtime_error("loopback proxy: no socket");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back for port_.
  sockaddr_in address = ipv4_address("127.0.0.1", 0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("loopback proxy: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackProxy::~LoopbackProxy() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // The flag is set before the wake; the other way round, the thread could wake, see no stop and
  // go back into a poll without a time limit.
  wake();
  thread_.join();
  for (Link& link : links_) close_link(link);
  ::close(listener_);
  ::close(wake_fd_);
}

std::size_t LoopbackProxy::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return accepted_;
}

void LoopbackProxy::wake() {
  // The eventfd counter stays readable until serve reads it, so a wake sent just before the thread
  // enters poll is not lost, and several wakes merge into one.
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

void LoopbackProxy::arm(Trigger trigger, Action action) {
  std::lock_guard lock(mutex_);
  trigger_ = std::move(trigger);
  action_ = action;
  fired_ = false;
  // Progress from an earlier rule is dropped, so bytes sent before this moment do not count. No
  // wake is needed, since the rule is looked at only when client bytes arrive.
  for (Link& link : links_) {
    link.sent.clear();
    link.needle = 0;
    link.from = 0;
  }
}

bool LoopbackProxy::wait_until_fired(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // A rule that fired before the call returns true at once, because fired_ stays set until the
  // next arm.
  return fired_changed_.wait_for(lock, limit, [&] { return fired_; });
}

void LoopbackProxy::stall_open_connections() {
  std::lock_guard lock(mutex_);
  // No wake is needed: serve looks at held again after its poll returns, before it reads the
  // server.
  for (Link& link : links_) link.held = true;
}

void LoopbackProxy::cut_held() {
  {
    std::lock_guard lock(mutex_);
    cut_held_requested_ = true;
  }
  wake();
}

void LoopbackProxy::release_held() {
  {
    std::lock_guard lock(mutex_);
    // The poll in progress leaves out the server sides of held links, so without the wake below
    // their waiting bytes could sit until something else happened.
    for (Link& link : links_) link.held = false;
  }
  wake();
}

void LoopbackProxy::cut_all() {
  {
    std::lock_guard lock(mutex_);
    cut_all_requested_ = true;
  }
  wake();
}

void LoopbackProxy::close_link(Link& link) {
  if (link.client >= 0) ::close(link.client);
  if (link.server >= 0) ::close(link.server);
  link.client = link.server = -1;
}

bool LoopbackProxy::check_rule(Link& link, std::string_view chunk) {
  if (!trigger_ || fired_) return false;
  bool complete = false;
  if (trigger_->needles.empty()) {
    link.sent.append(chunk);
    // With bytes = 100 and chunks of 60 and 50, the second chunk completes the trigger at 110, and
    // the action applies to that chunk as a whole.
    complete = link.sent.size() >= trigger_->bytes;
  } else {
    link.sent.append(chunk);
    while (link.needle < trigger_->needles.size()) {
      const std::string& needle = trigger_->needles[link.needle];
      const std::size_t at = link.sent.find(needle, link.from);
      if (at == std::string::npos) {
        // Only what could still begin the needle is kept.
        const std::size_t keep = std::min(link.sent.size(), needle.size() - 1);
        // For the needle "COMMIT" the last 5 bytes stay, so "COMM" at the end of one chunk and
        // "IT" at the start of the next still match.
        link.sent.erase(0, link.sent.size() - keep);
        link.from = 0;
        break;
      }
      // The loop goes on in the same text, so one chunk can complete several needles.
      link.from = at + needle.size();
      ++link.needle;
    }
    complete = link.needle == trigger_->needles.size();
  }
  if (!complete) return false;
  fired_ = true;
  fired_changed_.notify_all();
  // Only the completing chunk is withheld; earlier chunks, even those with the start of a needle,
  // have already been forwarded.
  if (action_ == Action::cut_before) return true;
  link.held = true;  // the chunk itself still goes through
  return false;
}

void LoopbackProxy::serve() {
  for (;;) {
    // Entry 0 is the listener, entry 1 the wake descriptor, and link k has its client at 2 + 2k
    // and its server at 3 + 2k. poll ignores a negative descriptor, so a held link also does not
    // notice its server closing.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      for (const Link& link : links_) {
        fds.push_back({link.client, POLLIN, 0});
        // A held link's server side is not read: its bytes stay there.
        fds.push_back({link.held ? -1 : link.server, POLLIN, 0});
      }
    }
    // The poll runs without the mutex, so requests can get in while the thread sleeps.
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;

    std::lock_guard lock(mutex_);
    if (stop_) return;
    if (fds[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_fd_, &count, sizeof count);
    }
    // Links are only appended or erased below, so the polled ones keep
    // their places until then.
    const std::size_t polled = (fds.size() - 2) / 2;
    for (std::size_t k = 0; k < polled; ++k) {
      Link& link = links_[k];
      if (link.client < 0) continue;
      const short from_client = fds[2 + 2 * k].revents;
      const short from_server = fds[3 + 2 * k].revents;
      bool open = true;
      if (from_client & (POLLIN | POLLHUP | POLLERR)) {
        const auto chunk = receive(link.client);
        // The order matters: the rule is checked before the chunk is sent, and a true result skips
        // send_all.
        open = chunk.has_value() && !check_rule(link, *chunk) && send_all(link.server, *chunk);
      }
      // held is read afresh because the rule may have fired just above, or a stall may have come
      // during the poll.
      if (open && !link.held && (from_server & (POLLIN | POLLHUP | POLLERR))) {
        const auto chunk = receive(link.server);
        open = chunk.has_value() && send_all(link.client, *chunk);
      }
      // The end of either side closes both sockets; half-closed connections are not kept.
      if (!open) close_link(link);
    }
    if (cut_all_requested_ || cut_held_requested_) {
      for (Link& link : links_) {
        if (cut_all_requested_ || link.held) close_link(link);
      }
      cut_all_requested_ = cut_held_requested_ = false;
    }
    // Erasing waits until here because it shifts the links that the poll entries are matched to by
    // position.
    std::erase_if(links_, [](const Link& link) { return link.client < 0; });

    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = ipv4_address(host_, target_port_);
        // A client whose target cannot be reached is closed at once and not counted as accepted.
        if (server >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
          links_.push_back(Link{.client = client, .server = server, .held = false, .sent = {}, .needle = 0, .from = 0});
          ++accepted_;
        } else {
          ::close(client);
          if (server >= 0) ::close(server);
        }
      }
    }
  }
}

}  // namespace ostrafel::testing
