#pragma once
// Opening one SQL Server session for a profile: the TDS settings, the TCP
// connection with its socket options, and the TDS login.

#include "src/store/records.hpp"
#include "tds/client/client.hpp"

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ostrafel::db {

// Keep-alive idle time of every SQL Server socket.
inline constexpr std::chrono::seconds kSqlServerKeepaliveIdle{60};

// The credentials of one connect, owned by the caller for its length.
struct SqlServerSqlAuth {
  std::string user;
  std::string password;
};
struct SqlServerTokenAuth {
  std::string token;
};
using SqlServerAuth = std::variant<SqlServerSqlAuth, SqlServerTokenAuth>;

// The TDS settings of a profile: host and port as stored; the database
// override when not empty, else the profile's database when not empty;
// encryption Required, or Off for a SQL Server login whose profile has
// encryption off; the system's roots as trust.
tds::TdsConfig sqlserver_config(const store::ConnectionInfo& profile, const SqlServerAuth& auth,
                                const std::optional<std::string>& database_override);

// Connects and logs in. Failures: "TCP connect to {host}:{port} failed: {}",
// the socket option's own text, "SQL Server login failed: {}".
asio::awaitable<std::expected<std::unique_ptr<tds::TdsClient>, std::string>> connect_sqlserver(
    const store::ConnectionInfo& profile, const SqlServerAuth& auth, std::optional<std::string> database_override,
    std::chrono::milliseconds login_timeout = tds::k_login_timeout);

// Keep-alive on, idle time 60 s (interval and probe count left to the
// system). Failures are ignored.
void tune_socket(asio::ip::tcp::socket& socket);

}  // namespace ostrafel::db
