#include "src/db/run.hpp"

#include "src/db/mysql/run.hpp"
#include "src/db/opening.hpp"
#include "src/db/postgres/run.hpp"
#include "src/db/scanning.hpp"
#include "src/db/sqlite/run.hpp"
#include "src/db/sqlserver/run.hpp"
#include "src/util/overloaded.hpp"

#include <chrono>
#include <variant>

namespace ostrafel::db {
namespace {

PooledRunOptions pooled_run_options(const DbContext& ctx) {
  PooledRunOptions options;
  options.purpose = ctx.user_run ? AcquireFor::user_run : AcquireFor::other;
  return options;
}

// Each kind's run. The alternatives are told apart by their types, so the
// variant's order does not matter here.
asio::awaitable<RunOutcome> run_on_connection(DbConnection connection, ConnectionRegistry& registry,
                                              const store::ConnectionInfo& profile, std::string sql, bool raw,
                                              DbContext ctx) {
  // Each branch starts its kind's run, which holds what it was given until
  // this coroutine has awaited it.
  auto run = std::visit(
      util::Overloaded{
          [&](std::shared_ptr<SqlitePool> pool) { return run_sqlite(std::move(pool), std::move(sql), ctx); },
          [&](std::shared_ptr<SqlServerSession> session) {
            return run_sqlserver(std::move(session), registry, profile, sql, raw, ctx);
          },
          [&](std::shared_ptr<PostgresPool> pool) {
            return run_postgres(std::move(pool), registry, profile.id, std::move(sql), pooled_run_options(ctx));
          },
          [&](std::shared_ptr<MySqlPool> pool) {
            PooledRunOptions options = pooled_run_options(ctx);
            options.database = registry.database_override(profile.id);
            return run_mysql(std::move(pool), registry, profile.id, std::move(sql), std::move(options));
          },
      },
      std::move(connection));
  co_return co_await std::move(run);
}

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return static_cast<std::uint64_t>(seconds.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

}  // namespace

asio::awaitable<RunOutcome> run_sql(store::ConnectionInfo profile, std::string sql,
                                    std::shared_ptr<ConnectionRegistry> registry, bool raw, DbContext ctx) {
  const std::string id = profile.id;
  const store::ConnectionInfo reopen = profile;  // SQL Server may open a new session after a failed probe
  auto connection = co_await get_or_open_connection(*registry, std::move(profile), ctx);
  if (!connection) co_return std::unexpected(QueryFailure::sql(std::move(connection.error())));

  const auto started = std::chrono::steady_clock::now();
  // SQL Server follows the database the server reports instead of the text.
  const bool tracks_use = connection_kind(*connection) != store::DbKind::SqlServer;
  RunOutcome outcome = co_await run_on_connection(std::move(*connection), *registry, reopen, sql, raw, ctx);
  if (!outcome) co_return outcome;
  if (tracks_use && !outcome->error) {
    if (auto database = find_use_database(sql)) registry->set_database_override(id, std::move(*database));
  }
  outcome->results.set_duration_ms(whole_milliseconds(std::chrono::steady_clock::now() - started));
  co_return outcome;
}

}  // namespace ostrafel::db
