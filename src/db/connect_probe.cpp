#include "src/db/connect_probe.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <cerrno>

namespace ostrafel::db {

namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The errno behind a system error, from Asio's system category or the
// standard one (they are distinct categories); 0 for other errors.
int system_errno(const std::error_code& ec) {
  if (ec.category() == asio::error::get_system_category() || ec.category() == std::system_category()) {
    return ec.value();
  }
  return 0;
}

AddressProbe from_connect_error(const std::error_code& ec) {
  if (!ec) return {AddressProbe::Outcome::connected, {}};
  if (system_errno(ec) == ECONNREFUSED) return {AddressProbe::Outcome::refused, {}};
  return {AddressProbe::Outcome::failed, io_connect_failure(ec)};
}

}  // namespace

bool is_connection_loss(const std::error_code& ec) {
  switch (system_errno(ec)) {
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case EPIPE:
    case ETIMEDOUT: return true;
    default: return false;
  }
}

ConnectFailure refused_connect_failure(const std::string& host, std::uint16_t port, const std::string& unix_socket_file) {
  std::string where;
  if (!unix_socket_file.empty()) {
    where = unix_socket_file;
  } else if (host.find(':') != std::string::npos) {
    where = fmt::format("[{}]:{}", host, port);
  } else {
    where = fmt::format("{}:{}", host, port);
  }
  return ConnectFailure{fmt::format("nothing is listening on {}", where), true, false, true};
}

ConnectFailure io_connect_failure(const std::error_code& ec) {
  std::string text;
  if (system_errno(ec) != 0) {
    text = fmt::format("error communicating with database: {} (os error {})", ec.message(), ec.value());
  } else {
    text = fmt::format("error communicating with database: {}", ec.message());
  }
  return ConnectFailure{std::move(text), false, is_connection_loss(ec)};
}

asio::awaitable<AddressProbe> probe_server_address(const std::string& host, std::uint16_t port,
                                                   const std::string& unix_socket_file) {
  auto ex = co_await asio::this_coro::executor;
  if (!unix_socket_file.empty()) {
    asio::local::stream_protocol::socket socket(ex);
    auto [ec] = co_await socket.async_connect(asio::local::stream_protocol::endpoint(unix_socket_file), kAsTuple);
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    co_return from_connect_error(ec);
  }
  asio::ip::tcp::resolver resolver(ex);
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, std::to_string(port), kAsTuple);
  if (resolve_ec == asio::error::operation_aborted) throw std::system_error(resolve_ec);
  if (resolve_ec) {
    co_return AddressProbe{
        AddressProbe::Outcome::failed,
        ConnectFailure{fmt::format("error communicating with database: failed to lookup address information: {}",
                                   resolve_ec.message()),
                       false, false}};
  }
  asio::ip::tcp::socket socket(ex);
  auto [ec, endpoint] = co_await asio::async_connect(socket, endpoints, kAsTuple);
  if (ec == asio::error::operation_aborted) throw std::system_error(ec);
  co_return from_connect_error(ec);
}

}  // namespace ostrafel::db
