#include "src/db/run.hpp"

#include "src/db/mysql/run.hpp"
#include "src/db/opening.hpp"
#include "src/db/postgres/run.hpp"
#include "src/db/scanning.hpp"
#include "src/db/sqlite/run.hpp"
#include "src/db/sqlserver/run.hpp"
#include "src/db/run_stop.hpp"
#include "src/util/overloaded.hpp"
#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <fmt/format.h>
#include <variant>

namespace ostrafel::db {
namespace {

using namespace asio::experimental::awaitable_operators;

PooledRunOptions pooled_run_options(ConnectionRegistry& registry, const std::string& id, const DbContext& ctx) {
  PooledRunOptions options;
  options.purpose = ctx.user_run ? AcquireFor::user_run : AcquireFor::other;
  options.stop = ctx.stop;
  options.stop_settle_limit = ctx.stop_settle_limit;
  if (ctx.user_run) {
    options.session_loss = registry.session_loss(id);
    options.place = ctx.place;
  }
  options.read_only_retry = ctx.read_only_retry;
  return options;
}

// Each kind's run. The alternatives are told apart by their types, so the
// variant's order does not matter here.
asio::awaitable<RunOutcome> run_on_connection(DbConnection connection, ConnectionRegistry& registry,
                                              const store::ConnectionInfo& profile, std::string sql, bool raw,
                                              DbContext ctx) {
  // Each branch starts its kind's run, which holds what it was given until
  // this coroutine has awaited it.
  const std::optional<std::string> database = registry.database_override(profile.id);
  bool database_refused = false;
  SessionDatabase database_after;
  auto run = std::visit(
      util::Overloaded{
          [&](std::shared_ptr<SqlitePool> pool) { return run_sqlite(std::move(pool), std::move(sql), ctx); },
          [&](std::shared_ptr<SqlServerSession> session) {
            return run_sqlserver(std::move(session), registry, profile, sql, raw, ctx);
          },
          [&](std::shared_ptr<PostgresPool> pool) {
            return run_postgres(std::move(pool), registry, profile.id, std::move(sql),
                                pooled_run_options(registry, profile.id, ctx));
          },
          [&](std::shared_ptr<MySqlPool> pool) {
            PooledRunOptions options = pooled_run_options(registry, profile.id, ctx);
            options.database = database;
            options.database_refused = &database_refused;
            options.database_after = &database_after;
            return run_mysql(std::move(pool), registry, profile.id, std::move(sql), std::move(options));
          },
      },
      std::move(connection));
  RunOutcome outcome = co_await std::move(run);
  // A USE target that no longer works is forgotten: only this run says so.
  if (database_refused) registry.drop_database_override(profile.id, *database);
  // MySQL: the id's later runs, on whichever pooled connection, go where the
  // server said this run's session went; a session in no database leaves
  // them in the profile's.
  if (database_after.known) {
    if (database_after.name) {
      registry.set_database_override(profile.id, std::move(*database_after.name));
    } else {
      registry.clear_database_override(profile.id);
    }
  }
  co_return outcome;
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
  if (ctx.user_run) {
    // The user's session is never silently replaced: when the session this
    // run was sent for was lost holding what the user set, it says so and
    // runs nothing.
    if (stop_requested(ctx.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());
    if (const LostSession lost = registry->session_news(id, ctx.place)) {
      // The new session starts in the profile's database, as the answer says.
      if (profile.kind != store::DbKind::SqlServer) registry->clear_database_override(id);
      co_return std::unexpected(QueryFailure::session_lost(lost));
    }
  }
  auto connection = co_await get_or_open_connection(*registry, std::move(profile), ctx);
  if (!connection) co_return std::unexpected(QueryFailure::sql(std::move(connection.error())));

  const auto started = std::chrono::steady_clock::now();
  // SQL Server and MySQL follow the database their server reports instead of
  // the text.
  const store::DbKind kind = connection_kind(*connection);
  const bool tracks_use = kind != store::DbKind::SqlServer && kind != store::DbKind::MySql;
  RunOutcome outcome;
  if (ctx.answer_limit.count() > 0) {
    // A server that goes silent is given up after the limit: the run is
    // abandoned where it stands, which closes what it held mid-answer.
    asio::steady_timer limit(co_await asio::this_coro::executor, ctx.answer_limit);
    // Made before the co_await: g++ 12 mishandles class temporaries inside one.
    auto run = run_on_connection(std::move(*connection), *registry, reopen, sql, raw, ctx);
    auto expiry = limit.async_wait(asio::use_awaitable);
    auto raced = co_await (std::move(run) || std::move(expiry));
    // A lost connection noticed once the limit has passed (the pool's wait
    // for a connection that answers its ping ends then too) is the same
    // silence: it is not retried on a new connection.
    const bool silent =
        util::second_won(raced) || (!std::get<0>(raced) && !std::get<0>(raced).error().connection_ok() &&
                                    std::chrono::steady_clock::now() >= limit.expiry());
    if (silent) {
      // A SQL Server read given up here ran on its aside session, which
      // closed itself; the user's session stays.
      co_return std::unexpected(QueryFailure::sql(fmt::format(
          "the server did not answer within {} s",
          std::chrono::duration_cast<std::chrono::seconds>(ctx.answer_limit).count())));
    }
    outcome = std::move(std::get<0>(raced));
  } else {
    outcome = co_await run_on_connection(std::move(*connection), *registry, reopen, sql, raw, ctx);
  }
  if (kind != store::DbKind::SqlServer && !outcome && outcome.error().kind == QueryFailure::Kind::session_lost) {
    registry->clear_database_override(id);
  }
  if (!outcome) co_return outcome;
  if (tracks_use && !outcome->error) {
    if (auto database = find_use_database(sql)) registry->set_database_override(id, std::move(*database));
  }
  outcome->results.set_duration_ms(whole_milliseconds(std::chrono::steady_clock::now() - started));
  co_return outcome;
}

}  // namespace ostrafel::db
