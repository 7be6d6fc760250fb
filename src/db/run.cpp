#include "src/db/run.hpp"

#include "src/db/mysql_run.hpp"
#include "src/db/opening.hpp"
#include "src/db/postgres_run.hpp"
#include "src/db/scanning.hpp"
#include "src/db/sqlite_run.hpp"
#include "src/db/sqlserver_run.hpp"

#include <chrono>

namespace ostrafel::db {
namespace {

constexpr std::size_t index_of(store::DbKind kind) { return static_cast<std::size_t>(kind); }

QueryFailure not_supported(std::string_view what) {
  return QueryFailure{std::string(what) + " runs are not supported yet", true};
}

PooledRunOptions pooled_run_options(const DbContext& ctx) {
  PooledRunOptions options;
  options.purpose = ctx.user_run ? AcquireFor::user_run : AcquireFor::other;
  return options;
}

asio::awaitable<RunOutcome> run_on_connection(DbConnection connection, ConnectionRegistry& registry,
                                              const store::ConnectionInfo& profile, std::string sql, bool raw,
                                              DbContext ctx) {
  switch (connection.index()) {
    case index_of(store::DbKind::Sqlite):
      co_return co_await run_sqlite(std::get<index_of(store::DbKind::Sqlite)>(std::move(connection)),
                                    std::move(sql), ctx);
    case index_of(store::DbKind::SqlServer):
      co_return co_await run_sqlserver(std::get<index_of(store::DbKind::SqlServer)>(std::move(connection)), registry,
                                       profile, sql, raw, ctx);
    case index_of(store::DbKind::Postgres):
      co_return co_await run_postgres(std::get<index_of(store::DbKind::Postgres)>(std::move(connection)), registry,
                                      profile.id, std::move(sql), pooled_run_options(ctx));
    case index_of(store::DbKind::MySql): {
      PooledRunOptions options = pooled_run_options(ctx);
      options.database = registry.database_override(profile.id);
      co_return co_await run_mysql(std::get<index_of(store::DbKind::MySql)>(std::move(connection)), registry, profile.id,
                                   std::move(sql), std::move(options));
    }
  }
  co_return std::unexpected(not_supported("these"));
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
  if (!connection) co_return std::unexpected(QueryFailure{std::move(connection.error()), true});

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
