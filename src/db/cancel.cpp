#include "src/db/cancel.hpp"

namespace ostrafel::db {
namespace {

// PostgreSQL and MySQL: cancel the recorded statements through the id's pool.
// Plug-in point of those kinds: with their pools built, send
// "SELECT pg_cancel_backend($1)" / "KILL QUERY ?" for each recorded id here.
std::expected<void, std::string> cancel_on_server(ConnectionRegistry& registry, const std::string& id,
                                                  store::DbKind kind) {
  auto connection = registry.live_connection(id);
  if (!connection) return std::unexpected(std::move(connection.error()));
  if (connection_kind(*connection) != kind) return {};  // the open connection is of another kind
  if (registry.take_backend_ids(id).empty()) return {};
  return std::unexpected(std::string(kind == store::DbKind::Postgres
                                         ? "cancel failed: PostgreSQL cancelling is not supported yet"
                                         : "cancel failed: MySQL cancelling is not supported yet"));
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> cancel_running_query(std::shared_ptr<ConnectionRegistry> registry,
                                                                       std::string id, store::DbKind kind) {
  switch (kind) {
    case store::DbKind::SqlServer: registry->discard_connection(id); co_return std::expected<void, std::string>{};
    case store::DbKind::Postgres:
    case store::DbKind::MySql: co_return cancel_on_server(*registry, id, kind);
    case store::DbKind::Sqlite: co_return std::unexpected(std::string(kSqliteCancelRefusal));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrafel::db
