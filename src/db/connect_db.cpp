#include "src/db/connect_db.hpp"

#include "src/db/mysql/run.hpp"
#include "src/db/postgres/run.hpp"
#include "src/db/sqlite/pool.hpp"
#include "src/db/sqlserver/connect.hpp"
#include "src/db/sqlserver/session.hpp"
#include "src/aad/access_token.hpp"
#include "src/aad/token_cache.hpp"
#include "src/platform/credential_store.hpp"
#include "src/util/runtime.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

namespace ostrafel::db {
namespace {

// Overwrites a secret before its memory is given back.
void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

// A kind's own connection handle, or its failure, as the registry holds it.
template <typename Handle>
std::expected<DbConnection, std::string> as_connection(std::expected<Handle, std::string> opened) {
  if (!opened) return std::unexpected(std::move(opened.error()));
  return DbConnection(std::move(*opened));
}

// A pool opened for the registry measures idleness and age by the clock of
// the run that opens it: the registry's, which outlives the pools it holds.
template <typename Pool>
std::expected<DbConnection, std::string> as_shared_pool(std::expected<Pool, std::string> opened) {
  if (!opened) return std::unexpected(std::move(opened.error()));
  return DbConnection(std::make_shared<Pool>(std::move(*opened)));
}

PoolSettings registry_pool_settings(const DbContext& ctx) {
  PoolSettings settings;
  settings.clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>(), &ctx.clock);
  return settings;
}

}  // namespace

asio::awaitable<std::expected<DbConnection, std::string>> connect_with_credential(
    store::ConnectionInfo profile, Credential credential, std::optional<std::string> database_override,
    DbContext ctx) {
  std::expected<DbConnection, std::string> result = std::unexpected(std::string());
  switch (profile.kind) {
    case store::DbKind::SqlServer: {
      SqlServerAuth auth = SqlServerSqlAuth{profile.username, credential.password};
      if (profile.auth_method == store::AuthMethod::AadInteractive) auth = SqlServerTokenAuth{credential.access_token};
      auto client = co_await connect_sqlserver(profile, auth, std::move(database_override));
      std::visit([](auto& a) {
        if constexpr (requires { a.password; }) wipe(a.password);
        if constexpr (requires { a.token; }) wipe(a.token);
      }, auth);
      if (client) {
        result = DbConnection(std::make_shared<SqlServerSession>(std::move(*client)));
      } else {
        result = std::unexpected(std::move(client.error()));
      }
      break;
    }
    case store::DbKind::Postgres:
      result = as_shared_pool(
          co_await open_postgres_pool(pooled_profile(profile), credential.password, registry_pool_settings(ctx)));
      break;
    case store::DbKind::MySql:
      result = as_shared_pool(
          co_await open_mysql_pool(pooled_profile(profile), credential.password, registry_pool_settings(ctx)));
      break;
    case store::DbKind::Sqlite:
      result = as_connection(co_await connect_sqlite(std::move(profile), ctx));
      break;
  }
  wipe(credential.password);
  wipe(credential.access_token);
  co_return result;
}

bool server_refused_login(std::string_view connect_error) {
  // The login answer's ERROR token, as the SQL Server connect reports it.
  return connect_error.starts_with("SQL Server login failed: Token error: ");
}

asio::awaitable<std::expected<DbConnection, std::string>> connect_db(store::ConnectionInfo profile,
                                                                     std::optional<std::string> database_override,
                                                                     DbContext ctx) {
  Credential credential;
  const bool needs_password = profile.kind == store::DbKind::Postgres || profile.kind == store::DbKind::MySql ||
                              (profile.kind == store::DbKind::SqlServer && profile.auth_method == store::AuthMethod::Sql);
  const bool signs_in_with_entra =
      profile.kind == store::DbKind::SqlServer && profile.auth_method == store::AuthMethod::AadInteractive;
  aad::EntraSettings entra = ctx.entra ? *ctx.entra : aad::EntraSettings{};
  entra.blocking = &ctx.blocking;
  if (signs_in_with_entra) {
    // Made before the co_await: g++ 12 mishandles class temporaries inside one.
    auto signing_in = aad::entra_access_token(profile, entra);
    auto token = co_await std::move(signing_in);
    if (!token) co_return std::unexpected(std::move(token.error()));
    credential.access_token = std::move(*token);
    wipe(*token);
  }
  if (needs_password) {
    auto read = [account = platform::password_account(profile.id)] {
      return platform::keychain_get(platform::kCredentialService, account);
    };
    auto password = co_await util::run_blocking(ctx.blocking, std::move(read));
    if (!password) co_return std::unexpected(std::move(password.error()));
    credential.password = *password;  // copied, so that the original can be wiped in place
    wipe(*password);
  }
  const std::string id = profile.id;
  auto connection = co_await connect_with_credential(std::move(profile), std::move(credential),
                                                     std::move(database_override), ctx);
  // A token the server refused at login is not offered again: the next
  // attempt refreshes it. A wrong host or a TLS failure keeps it.
  if (!connection && signs_in_with_entra && server_refused_login(connection.error())) {
    aad::drop_cached_token(id, entra);
  }
  co_return connection;
}

}  // namespace ostrafel::db
