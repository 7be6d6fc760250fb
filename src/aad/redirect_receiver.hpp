#pragma once
// The loopback HTTP/1.1 receiver of the browser's sign-in redirect. It serves
// every connection on every listener on its own, as soon as it is accepted,
// until one request carries the expected state; each connection has its own
// read deadline and size bound, and one that reaches either is closed
// unanswered while the wait goes on. No number of silent or slow connections
// keeps the browser's request waiting.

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
};

// The authorization code, or the failure text of the sign-in. No time limit
// of its own: the caller races it against its time-out, and cancelling the
// await closes every connection at once. The listeners stay open (their
// pending accepts cancelled) for the caller to close.
asio::awaitable<std::expected<std::string, std::string>> wait_for_redirect(Listeners listeners,
                                                                           std::string expected_state,
                                                                           ReceiverLimits limits);

}  // namespace ostrafel::aad
