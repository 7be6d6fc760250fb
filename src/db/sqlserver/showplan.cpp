/*
 * Answers the plan rows of one statement on a SQL Server profile, or an error text. The id's
 * connection is opened if needed, looked up in the registry and handed to run_sqlserver_showplan,
 * whose failure decides whether the registry keeps that connection.
 */
#include "src/db/sqlserver/showplan.hpp"

#include "src/db/opening.hpp"
#include "src/db/sqlserver/run.hpp"

namespace ostrafel::db {

asio::awaitable<std::expected<ResultWriter, std::string>> run_sql_showplan(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx) {
  if (profile.kind != store::DbKind::SqlServer) {
    co_return std::unexpected(std::string("the showplan option is only for SQL Server connections"));
  }
  const std::string id = profile.id;
  auto opened = co_await get_or_open_connection(*registry, profile, ctx);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  auto connection = registry->live_connection(id);
  if (!connection) co_return std::unexpected(std::move(connection.error()));
  // The entry under this id can be of another kind; get_if then gives null and the plan fails.
  auto* session = std::get_if<std::shared_ptr<SqlServerSession>>(&*connection);
  if (!session) co_return std::unexpected(std::string("connection lost"));

  RunOutcome outcome = co_await run_sqlserver_showplan(std::move(*session), *registry,
                                                       profile, sql, ctx);
  if (!outcome) {
    // Only a failure of the connection itself discards it; otherwise the id keeps its session.
    if (!outcome.error().connection_ok()) registry->discard_connection(id);
    co_return std::unexpected(std::move(outcome.error().message));
  }
  co_return std::move(outcome->results);
}

}  // namespace ostrafel::db
