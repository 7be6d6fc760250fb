/*
 * Turns a stored profile and its credentials into a logged-in TDS client. The settings are built
 * first; then the host is resolved, a socket is connected and tuned, and settings and socket move
 * into the TDS login. The first failing step ends the coroutine with a text for the caller, except
 * that the keep-alive options may fail unnoticed.
 */
#include "src/db/sqlserver/connect.hpp"

#include <asio/connect.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace ostrafel::db {
namespace {

// "{message} (os error {n})" for an operating-system error, the message alone
// for the resolver's own.
std::string failure_text(const std::error_code& ec) {
  // An operating-system error can carry either category, so both are compared. Code 111 gives a
  // text ending in "(os error 111)".
  if (ec.category() == std::system_category() || ec.category() == asio::error::get_system_category()) {
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  }
  return ec.message();
}

}  // namespace

tds::TdsConfig sqlserver_config(const store::ConnectionInfo& profile, const SqlServerAuth& auth,
                                const std::optional<std::string>& database_override) {
  tds::TdsConfig config;
  config.host = profile.host;
  config.port = profile.port;
  // An override that is present but empty counts as none. With both names empty, config.database
  // keeps its default.
  if (database_override && !database_override->empty()) {
    config.database = *database_override;
  } else if (!profile.database.empty()) {
    config.database = profile.database;
  }
  if (const auto* sql = std::get_if<SqlServerSqlAuth>(&auth)) {
    config.auth = tds::auth_sql_server(sql->user, sql->password);
    // Only a SQL login looks at profile.encrypt; a token login keeps the config's default
    // encryption whatever the profile says.
    if (!profile.encrypt) config.encryption = tds::EncryptionLevel::Off;
  } else {
    config.auth = tds::AadToken{std::get<SqlServerTokenAuth>(auth).token};
  }
  return config;
}

void tune_socket(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1;
  // TCP_KEEPIDLE takes whole seconds as an int, so the count of 60 is passed unconverted.
  const int idle = static_cast<int>(kSqlServerKeepaliveIdle.count());
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
}

asio::awaitable<std::expected<std::unique_ptr<tds::TdsClient>, std::string>> connect_sqlserver(
    const store::ConnectionInfo& profile, const SqlServerAuth& auth, std::optional<std::string> database_override,
    std::chrono::milliseconds login_timeout) {
  tds::TdsConfig config = sqlserver_config(profile, auth, database_override);
  config.login_timeout = login_timeout;
  auto tcp_failed = [&](std::string why) {
    return std::unexpected(fmt::format("TCP connect to {}:{} failed: {}", profile.host, profile.port, why));
  };

  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  std::error_code ec;
  // redirect_error stores a failure in ec instead of throwing, so ec must be tested after each
  // await.
  auto endpoints = co_await resolver.async_resolve(tds::config_host_name(config), std::to_string(profile.port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return tcp_failed(failure_text(ec));
  if (endpoints.empty()) co_return tcp_failed("could not resolve to any address");

  asio::ip::tcp::socket socket(executor);
  // Tries the resolved addresses in turn; ec is set only when none of them accepts.
  co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return tcp_failed(failure_text(ec));

  socket.set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected(failure_text(ec));
  tune_socket(socket);

  // Both arguments are moved from here, so the socket options have to be set before this call.
  auto client = co_await tds::tds_connect(std::move(config), std::move(socket));
  if (!client) co_return std::unexpected(fmt::format("SQL Server login failed: {}", tds::tds_error_display(client.error())));
  co_return std::move(*client);
}

}  // namespace ostrafel::db
