/*
 * Hands out a profile's registered connection, or opens one and registers it. The connect is
 * awaited, so the registry can change meanwhile; a release count taken beforehand and checked on
 * storing detects that. Loss reporting is set up between the connect and the store.
 */
#include "src/db/opening.hpp"

#include "src/db/connect_db.hpp"
#include "src/db/mysql/run.hpp"
#include "src/db/postgres/run.hpp"
#include "src/db/sqlserver/session.hpp"

namespace ostrafel::db {
namespace {

// Sessions that close inside an open transaction tell the id. SQLite's one
// connection lives as long as the id keeps it.
void report_session_losses(const DbConnection& connection, std::shared_ptr<SessionLoss> losses) {
  // Only the alternative held runs, so `losses` is moved at most once.
  std::visit(util::Overloaded{
                 [&](const std::shared_ptr<SqlServerSession>& s) { s->report_losses_to(std::move(losses)); },
                 [&](const std::shared_ptr<PostgresPool>& p) { p->pool().report_session_losses_to(std::move(losses)); },
                 [&](const std::shared_ptr<MySqlPool>& p) { p->pool().report_session_losses_to(std::move(losses)); },
                 [](const std::shared_ptr<SqlitePool>&) {},
             },
             connection);
}

}  // namespace

asio::awaitable<std::expected<DbConnection, std::string>> get_or_open_connection(ConnectionRegistry& registry,
                                                                                 store::ConnectionInfo profile,
                                                                                 DbContext ctx) {
  if (auto held = registry.live_connection(profile.id)) co_return std::move(*held);
  // Must be read before the connect: if the count goes from 4 to 5 while it runs, the store below
  // is refused.
  const std::uint64_t released = registry.release_count(profile.id);
  std::optional<std::string> database = registry.database_override(profile.id);
  // Copied because `profile` is moved into the connect.
  const std::string id = profile.id;
  auto opened = co_await connect_db(std::move(profile), std::move(database), ctx);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  // Done before storing, so no other run can get the connection from the registry before it
  // reports its losses.
  report_session_losses(*opened, registry.session_loss(id));
  const bool is_sqlserver = connection_kind(*opened) == store::DbKind::SqlServer;
  // The store runs for every kind; the mark follows only if it succeeded.
  if (registry.store_connection_unless_released(id, *opened, released) && is_sqlserver) {
    registry.mark_sqlserver_verified(id);
  }
  co_return std::move(*opened);
}

}  // namespace ostrafel::db
