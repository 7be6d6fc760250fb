#pragma once
// The loopback HTTP/1.1 receiver of the browser's sign-in redirect. It serves
// a few connections at a time on every listener until one request carries the
// expected state; each connection has a read deadline and a size bound, and
// one that reaches either is closed unanswered while the wait goes on. When
// every place is taken, the oldest connection that has sent nothing is closed
// to make room, so that idle connections cannot keep the browser waiting.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace ostrafel::aad {

using Listeners = std::vector<std::shared_ptr<asio::ip::tcp::acceptor>>;

struct ReceiverLimits {
  std::chrono::nanoseconds read_deadline = std::chrono::seconds(10);
  std::size_t max_connections = 8;  // served at the same time
};

// The authorization code, or the failure text of the sign-in. No time limit
// of its own: the caller races it against its time-out, and cancelling the
// await closes every connection at once. The listeners stay open (their
// pending accepts cancelled) for the caller to close.
asio::awaitable<std::expected<std::string, std::string>> wait_for_redirect(Listeners listeners,
                                                                           std::string expected_state,
                                                                           ReceiverLimits limits);

}  // namespace ostrafel::aad
