// The receiver on real loopback sockets, over IPv4 and IPv6: every request
// that does not carry the expected state is answered or dropped while the
// wait goes on; only the right one ends it.
#include "src/aad/redirect_receiver.hpp"
#include "src/util/runtime.hpp"
#include "tests/support/run_sync.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace ostrafel::aad {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;
constexpr const char* kState = "8c1d4a6e-2b3f-4c5d-9e6f-7a8b9c0d1e2f";

// A plain blocking client: sends `request`, closes its sending side, returns
// all it receives until the receiver closes.
std::string send_and_read(const tcp::endpoint& at, const std::string& request) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(at);
  asio::write(socket, asio::buffer(request));
  std::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string reply;
  asio::read(socket, asio::dynamic_buffer(reply), ec);
  return reply;
}

std::string redirect(const std::string& query) { return "GET /?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

class RedirectReceiver : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    const bool v6 = GetParam();
    auto acceptor = std::make_shared<tcp::acceptor>(runtime_.io());
    const tcp::endpoint bind_at(v6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                   : asio::ip::address(asio::ip::address_v4::loopback()),
                                0);
    std::error_code ec;
    acceptor->open(bind_at.protocol(), ec);
    if (!ec && v6) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(bind_at, ec);
    if (ec) GTEST_SKIP() << "loopback not bindable: " << ec.message();
    acceptor->listen();
    endpoint_ = acceptor->local_endpoint();
    listeners_.push_back(acceptor);
  }

  std::future<std::expected<std::string, std::string>> start(ReceiverLimits limits = {}) {
    return asio::co_spawn(runtime_.io(), wait_for_redirect(listeners_, kState, limits), asio::use_future);
  }

  util::Runtime runtime_{2, 2};
  Listeners listeners_;
  tcp::endpoint endpoint_;
};

TEST_P(RedirectReceiver, StrangersAreAnsweredAndTheRightStateEndsTheWait) {
  auto wait = start();
  const std::string not_found = "HTTP/1.1 404 Not Found\r\n";
  const std::string state = std::string("state=") + kState;
  EXPECT_TRUE(send_and_read(endpoint_, redirect("code=stolen&state=wrong")).starts_with(not_found));
  EXPECT_TRUE(send_and_read(endpoint_, redirect("code=stolen")).starts_with(not_found));
  EXPECT_TRUE(send_and_read(endpoint_, redirect("error=access_denied&error_description=forged")).starts_with(not_found));
  EXPECT_TRUE(send_and_read(endpoint_, redirect("error=access_denied&state=wrong")).starts_with(not_found));
  EXPECT_TRUE(send_and_read(endpoint_, redirect(state)).starts_with(not_found));
  EXPECT_TRUE(send_and_read(endpoint_, "GET /favicon.ico HTTP/1.1\r\n\r\n").starts_with(not_found));
  EXPECT_TRUE(send_and_read(endpoint_, "").starts_with(not_found));  // opened and closed at once
  // Oversize, without a blank line: closed unanswered.
  EXPECT_EQ(send_and_read(endpoint_, "GET /?" + std::string(70000, 'a')), "");
  ASSERT_EQ(wait.wait_for(0s), std::future_status::timeout);

  // The terminator may arrive split over two reads.
  asio::io_context io;
  tcp::socket split(io);
  split.connect(endpoint_);
  const std::string request = redirect("code=the+code%2B&" + state);
  asio::write(split, asio::buffer(request.substr(0, request.size() - 2)));
  // The pause is what splits the request: nothing outside the receiver shows
  // when it has read the first part (and should both parts come in one read,
  // the request is still whole and sound).
  std::this_thread::sleep_for(50ms);
  asio::write(split, asio::buffer(request.substr(request.size() - 2)));
  std::string reply;
  std::error_code ec;
  asio::read(split, asio::dynamic_buffer(reply), ec);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("<h1>Signed in</h1>"), std::string::npos);

  ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
  const auto code = wait.get();
  ASSERT_TRUE(code.has_value()) << code.error();
  EXPECT_EQ(*code, "the code+");
}

TEST_P(RedirectReceiver, ErrorWithTheRightStateEndsTheSignIn) {
  auto wait = start();
  const std::string reply = send_and_read(
      endpoint_, redirect(std::string("error=access_denied&error_description=No+%3Cway%3E&state=") + kState));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(reply.find("<p>Entra sign-in failed: access_denied — No &lt;way></p>"), std::string::npos);
  const auto result = wait.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Entra sign-in failed: access_denied — No <way>");
}

TEST_P(RedirectReceiver, IdleConnectionsNeitherHoldTheWaitNorStayOpen) {
  ReceiverLimits limits;
  limits.read_deadline = 300ms;
  auto wait = start(limits);
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 10; ++i) {  // more than are served at once
    idle.emplace_back(io);
    idle.back().connect(endpoint_);
  }
  // The deadline closes each of them without an answer...
  for (auto& socket : idle) {
    std::string got;
    std::error_code ec;
    asio::read(socket, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_EQ(got, "");
  }
  // ... and the wait still takes the redirect.
  EXPECT_TRUE(send_and_read(endpoint_, redirect(std::string("code=c&state=") + kState)).starts_with("HTTP/1.1 200 OK"));
  EXPECT_EQ(wait.get(), "c");
}

TEST_P(RedirectReceiver, AnIdleConnectionDoesNotDelayTheRedirect) {
  auto wait = start();  // the production deadline of 10 s
  asio::io_context io;
  tcp::socket idle(io);
  idle.connect(endpoint_);
  EXPECT_TRUE(send_and_read(endpoint_, redirect(std::string("code=c&state=") + kState)).starts_with("HTTP/1.1 200 OK"));
  ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(wait.get(), "c");
  // The end of the wait closed the idle connection too.
  std::string got;
  std::error_code ec;
  asio::read(idle, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(got, "");
}

TEST_P(RedirectReceiver, IdleConnectionsMakeRoomForTheBrowser) {
  // A deadline far beyond any wait: only making room lets the browser in.
  ReceiverLimits limits;
  limits.read_deadline = std::chrono::hours(1);
  auto wait = start(limits);
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 300; ++i) {
    idle.emplace_back(io);
    idle.back().connect(endpoint_);
  }
  EXPECT_TRUE(send_and_read(endpoint_, redirect(std::string("code=c&state=") + kState)).starts_with("HTTP/1.1 200 OK"));
  ASSERT_EQ(wait.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(wait.get(), "c");
  for (auto& socket : idle) {
    std::string got;
    std::error_code ec;
    asio::read(socket, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(got, "");
  }
}

TEST_P(RedirectReceiver, ConnectionsHeldOpenAfterOneByteDoNotKeepTheBrowserOut) {
  // Each held connection has sent a byte and then nothing: none is ever
  // complete, and a deadline far beyond any wait keeps them all open, so the
  // browser is answered only if its connection is served on its own.
  for (const int held_count : {7, 120}) {
    SCOPED_TRACE(held_count);
    ReceiverLimits limits;
    limits.read_deadline = std::chrono::hours(1);
    auto wait = start(limits);
    asio::io_context io;
    std::vector<tcp::socket> held;
    for (int i = 0; i < held_count; ++i) {
      held.emplace_back(io);
      held.back().connect(endpoint_);
      asio::write(held.back(), asio::buffer("G", 1));
    }
    const std::string reply = send_and_read(endpoint_, redirect(std::string("code=c&state=") + kState));
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    ASSERT_EQ(wait.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(wait.get(), "c");
    // The end of the wait closed every held connection unanswered.
    for (auto& socket : held) {
      std::string got;
      std::error_code ec;
      asio::read(socket, asio::dynamic_buffer(got), ec);
      EXPECT_EQ(got, "");
    }
  }
}

TEST_P(RedirectReceiver, CancellingTheWaitClosesItsConnections) {
  asio::cancellation_signal cancel;
  auto wait = asio::co_spawn(runtime_.io(), wait_for_redirect(listeners_, kState, {}),
                             asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  asio::io_context io;
  tcp::socket pending(io);
  pending.connect(endpoint_);
  // A stranger who came later is answered: the receiver has taken the
  // pending connection (accepts are served in the order they came).
  ASSERT_TRUE(send_and_read(endpoint_, redirect("code=stolen")).starts_with("HTTP/1.1 404 Not Found\r\n"));
  asio::post(runtime_.io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  EXPECT_THROW(wait.get(), std::system_error);
  std::string got;
  std::error_code ec;
  asio::read(pending, asio::dynamic_buffer(got), ec);
  EXPECT_EQ(got, "");
}

INSTANTIATE_TEST_SUITE_P(Loopback, RedirectReceiver, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(RedirectReceiverListeners, NoListenerIsAFailure) {
  util::Runtime runtime(1, 1);
  const auto result = testing::run_sync(runtime.executor(), wait_for_redirect({}, kState, {}));
  EXPECT_EQ(result, std::unexpected(std::string("sign-in listener failed: no sign-in listeners")));
}

}  // namespace
}  // namespace ostrafel::aad
