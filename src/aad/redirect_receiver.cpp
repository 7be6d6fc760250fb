#include "src/aad/redirect_receiver.hpp"

#include "src/aad/redirect_request.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <array>
#include <optional>
#include <list>
#include <system_error>

namespace ostrafel::aad {
namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
using Result = std::expected<std::string, std::string>;
constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);

// One wait: the accept loops of its listeners and the connections they
// serve, all on one strand. Each connection is served on its own, with its
// own deadline, from the moment it is accepted: however many others are
// open or silent, none waits for a place. Everything holds the wait alive by
// a shared pointer, so nothing outlives what it touches.
class RedirectWait : public std::enable_shared_from_this<RedirectWait> {
 public:
  RedirectWait(Strand strand, Listeners listeners, std::string state, ReceiverLimits limits)
      : strand_(strand),
        listeners_(std::move(listeners)),
        state_(std::move(state)),
        limits_(limits),
        done_(strand, asio::steady_timer::time_point::max()) {}

  asio::awaitable<Result> run();

 private:
  static asio::awaitable<void> accept_loop(std::shared_ptr<RedirectWait> self,
                                           std::shared_ptr<tcp::acceptor> listener);
  struct Connection {
    tcp::socket socket;
  };

  static asio::awaitable<void> serve(std::shared_ptr<RedirectWait> self, std::shared_ptr<Connection> connection);
  void finish(Result result);
  void stop();

  Strand strand_;
  Listeners listeners_;
  std::string state_;
  ReceiverLimits limits_;
  asio::steady_timer done_;  // cancelled when the wait has its result
  std::list<std::shared_ptr<Connection>> connections_;
  std::optional<Result> result_;
  bool stopped_ = false;
};

asio::awaitable<Result> RedirectWait::run() {
  struct StopOnExit {
    RedirectWait* wait;
    ~StopOnExit() { wait->stop(); }
  } stop_on_exit{this};
  if (listeners_.empty()) co_return std::unexpected(std::string("sign-in listener failed: no sign-in listeners"));
  for (const auto& listener : listeners_) {
    asio::co_spawn(strand_, accept_loop(shared_from_this(), listener), asio::detached);
  }
  co_await done_.async_wait(kAwait);
  // Woken without a result: the caller cancelled the wait.
  if (!result_) throw std::system_error(asio::error::operation_aborted);
  co_return std::move(*result_);
}

asio::awaitable<void> RedirectWait::accept_loop(std::shared_ptr<RedirectWait> self,
                                                std::shared_ptr<tcp::acceptor> listener) {
  while (!self->stopped_) {
    auto [ec, socket] = co_await listener->async_accept(kAwait);
    if (self->stopped_) break;
    if (ec == asio::error::connection_aborted) continue;  // the peer gave up before we took it
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
      // Out of descriptors for now: the open connections' deadlines free
      // them, and the browser's connection waits in the backlog until then.
      asio::steady_timer pause(self->strand_, std::chrono::milliseconds(50));
      co_await pause.async_wait(kAwait);
      continue;
    }
    if (ec) {
      self->finish(std::unexpected(fmt::format("sign-in listener failed: {}", ec.message())));
      break;
    }
    auto connection = std::make_shared<Connection>(Connection{std::move(socket)});
    self->connections_.push_back(connection);
    asio::co_spawn(self->strand_, serve(self, std::move(connection)), asio::detached);
  }
}

asio::awaitable<void> RedirectWait::serve(std::shared_ptr<RedirectWait> self, std::shared_ptr<Connection> connection) {
  tcp::socket* socket = &connection->socket;
  // A connection that takes too long is closed; its pending read or write
  // then ends with an error and the connection goes unanswered.
  asio::steady_timer deadline(self->strand_, self->limits_.read_deadline);
  auto close_when_late = [connection, socket](std::error_code ec) {
    if (!ec) socket->close(ec);
  };
  deadline.async_wait(std::move(close_when_late));

  std::string request;
  request.reserve(kRedirectReadChunk);
  std::array<char, kRedirectReadChunk> chunk{};
  bool answerable = true;
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), kAwait);
    request.append(chunk.data(), n);
    if (ec == asio::error::eof) break;
    if (ec) {
      // A reset, the deadline or the end of the wait: nothing to answer, and
      // no stranger's connection can end the sign-in.
      answerable = false;
      break;
    }
    if (request_complete(request)) break;
    if (request.size() > kMaxRedirectRequest) {
      answerable = false;
      break;
    }
  }

  if (answerable && !self->stopped_) {
    const RedirectOutcome outcome = judge_redirect(parse_redirect_request(request), self->state_);
    const std::string reply = redirect_reply(outcome);
    co_await asio::async_write(*socket, asio::buffer(reply), kAwait);  // a failed write changes nothing
    std::error_code ignored;
    socket->close(ignored);
    if (outcome.kind == RedirectOutcome::Kind::Code) {
      self->finish(outcome.text);
    } else if (outcome.kind == RedirectOutcome::Kind::Failed) {
      self->finish(std::unexpected(outcome.text));
    }
  }
  deadline.cancel();
  std::error_code ignored;
  socket->close(ignored);
  self->connections_.remove(connection);
}

void RedirectWait::finish(Result result) {
  if (result_) return;
  result_ = std::move(result);
  stop();
}

void RedirectWait::stop() {
  if (stopped_) return;
  stopped_ = true;
  std::error_code ignored;
  for (const auto& listener : listeners_) listener->cancel(ignored);
  for (const auto& c : connections_) c->socket.close(ignored);
  done_.cancel();
}

}  // namespace

asio::awaitable<Result> wait_for_redirect(Listeners listeners, std::string expected_state, ReceiverLimits limits) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto wait = std::make_shared<RedirectWait>(strand, std::move(listeners), std::move(expected_state), limits);
  co_return co_await asio::co_spawn(strand, wait->run(), asio::use_awaitable);
}

}  // namespace ostrafel::aad
