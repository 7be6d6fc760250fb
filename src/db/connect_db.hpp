#pragma once
// Turning a saved profile into an open DbConnection: the one place where a
// profile's credential is resolved (the saved password from the credential
// store, nothing for SQLite) and each kind is handed to its own connect.

#include "src/db/connection.hpp"
#include "src/db/db_context.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// The credential a connect uses: a password (SQL Server "sql", PostgreSQL,
// MySQL; ignored by SQLite), or an access token (SQL Server "aad_interactive"). Destroyed by its owner right after the connect.
struct Credential {
  std::string password;
  std::string access_token;  // SQL Server with Entra sign-in: the access token
};

// Opens one connection of the profile's kind with `credential`; the database
// override reaches SQL Server only. Also the connection test's connect.
asio::awaitable<std::expected<DbConnection, std::string>> connect_with_credential(
    store::ConnectionInfo profile, Credential credential, std::optional<std::string> database_override,
    DbContext ctx);

// Whether a connect failed because the server refused the login with an
// ERROR (as opposed to a network or TLS failure).
bool server_refused_login(std::string_view connect_error);

// Resolves the profile's credential, then connects as above. Failures are
// passed on exactly as the credential store or the connect made them.
asio::awaitable<std::expected<DbConnection, std::string>> connect_db(store::ConnectionInfo profile,
                                                                     std::optional<std::string> database_override,
                                                                     DbContext ctx);

}  // namespace ostrafel::db
