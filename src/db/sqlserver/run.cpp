#include "src/db/sqlserver/run.hpp"

#include "src/db/batches.hpp"
#include "src/db/opening.hpp"
#include "src/db/sqlserver/showplan.hpp"
#include "src/db/run_stop.hpp"
#include "src/db/sqlserver/results.hpp"
#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace ostrafel::db {
namespace {

using namespace asio::experimental::awaitable_operators;

// One execution of one batch: a SQL batch request and its response.
asio::awaitable<std::expected<void, QueryFailure>> run_sqlserver_batch(tds::TdsClient& client, std::string_view text,
                                                                       ResultWriter& out) {
  auto response = co_await client.send_batch_query(text);
  if (!response) co_return std::unexpected(sqlserver_failure("query failed", response.error()));
  co_return co_await collect_sqlserver_results(*response, out);
}

// The session to run on: the same one while it was known good less than
// 30 s ago or passes the probe; otherwise a new one.
asio::awaitable<std::expected<std::shared_ptr<SqlServerSession>, QueryFailure>> ensure_sqlserver_alive(
    ConnectionRegistry& registry, const store::ConnectionInfo& profile, std::shared_ptr<SqlServerSession> session,
    DbContext ctx) {
  const auto elapsed = registry.sqlserver_verified_elapsed(profile.id);
  if (!elapsed || std::chrono::duration_cast<std::chrono::seconds>(*elapsed) < kSqlServerVerifyAfter) {
    co_return session;
  }
  asio::steady_timer deadline(co_await asio::this_coro::executor, kSqlServerProbeTimeout);
  auto probe = probe_sqlserver(session);
  auto expiry = deadline.async_wait(asio::use_awaitable);
  auto first = co_await (std::move(probe) || std::move(expiry));
  if (util::first_won(first) && std::get<0>(first)) {
    registry.mark_sqlserver_verified(profile.id);
    co_return session;
  }
  // Failed or silent: the reason is not shown; a new session takes over.
  session.reset();
  registry.discard_connection(profile.id);
  auto connection = co_await get_or_open_connection(registry, profile, ctx);
  if (!connection) co_return std::unexpected(QueryFailure::sql(std::move(connection.error())));
  auto* reopened = std::get_if<std::shared_ptr<SqlServerSession>>(&*connection);
  if (!reopened) co_return std::unexpected(QueryFailure::sql("connection lost"));
  co_return std::move(*reopened);
}

}  // namespace

asio::awaitable<std::expected<void, QueryFailure>> probe_sqlserver(std::shared_ptr<SqlServerSession> session) {
  auto guard = co_await session->lock().lock();
  tds::TdsClient& client = session->client();
  auto response = co_await client.send_batch_query("SELECT 1");
  if (!response) co_return std::unexpected(sqlserver_failure("connection probe failed", response.error()));
  for (;;) {
    auto item = co_await response->next();
    if (!item) co_return std::unexpected(sqlserver_failure("connection probe failed", item.error()));
    if (!*item) break;
  }
  co_return std::expected<void, QueryFailure>{};
}

asio::awaitable<RunOutcome> run_sqlserver_script(tds::TdsClient& client, const std::string& sql) {
  const std::vector<SqlBatch> batches = split_batches(sql);
  RunResponse response;
  if (batches.empty()) {
    // Nothing to send: one empty result set.
    response.results.begin_set();
    response.results.end_set();
    co_return response;
  }
  const bool show_batch_info = batches.size() >= 2 || batches.front().repeat != 1;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const SqlBatch& batch = batches[b];
    for (std::uint64_t r = 1; r <= batch.repeat; ++r) {
      auto done = co_await run_sqlserver_batch(client, batch.sql, response.results);
      if (done) continue;
      QueryFailure failure = std::move(done.error());
      if (!failure.connection_ok()) co_return std::unexpected(std::move(failure));
      if (!show_batch_info) {
        response.error = std::move(failure.message);
      } else if (batch.repeat < 2) {
        response.error = fmt::format("Batch {} of {} failed: {}", b + 1, batches.size(), failure.message);
      } else {
        response.error = fmt::format("Batch {} (repetition {} of {}) failed: {}", b + 1, r, batch.repeat,
                                     failure.message);
      }
      co_return response;
    }
  }
  co_return response;
}

asio::awaitable<RunOutcome> run_sqlserver_raw(tds::TdsClient& client, const std::string& sql) {
  RunResponse response;
  auto done = co_await run_sqlserver_batch(client, sql, response.results);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return response;
}

asio::awaitable<RunOutcome> run_sqlserver(std::shared_ptr<SqlServerSession> session, ConnectionRegistry& registry,
                                          const store::ConnectionInfo& profile, const std::string& sql, bool raw,
                                          DbContext ctx) {
  auto alive = co_await ensure_sqlserver_alive(registry, profile, std::move(session), ctx);
  if (!alive) co_return std::unexpected(std::move(alive.error()));
  session = std::move(*alive);
  // The probe closed a session inside an open transaction: not silently
  // replaced by the new one.
  if (ctx.user_run && !stop_requested(ctx.stop)) {
    if (const LostSession lost = registry.session_news(profile.id, ctx.place)) {
      co_return std::unexpected(QueryFailure::session_lost(lost));
    }
  }

  auto guard = co_await session->lock().lock();
  tds::TdsClient& client = session->client();
  const std::uint64_t reports_before = client.database_reports();
  RunOutcome outcome;
  if (raw) {
    outcome = co_await run_sqlserver_raw(client, sql);
  } else {
    outcome = co_await run_sqlserver_script(client, sql);
  }
  // The session's database as the server reported it, also after a failed
  // later batch: a new session for the id returns there.
  if (client.database_reports() != reports_before && client.database()) {
    registry.set_database_override(profile.id, *client.database());
  }
  guard.release();
  if (outcome) registry.mark_sqlserver_verified(profile.id);
  co_return outcome;
}

asio::awaitable<RunOutcome> run_sqlserver_showplan(std::shared_ptr<SqlServerSession> session,
                                                   ConnectionRegistry& registry, const store::ConnectionInfo& profile,
                                                   const std::string& sql, DbContext ctx) {
  auto alive = co_await ensure_sqlserver_alive(registry, profile, std::move(session), ctx);
  if (!alive) co_return std::unexpected(std::move(alive.error()));
  session = std::move(*alive);

  auto guard = co_await session->lock().lock();
  tds::TdsClient& client = session->client();
  ResultWriter setting;
  auto on = co_await run_sqlserver_batch(client, kShowplanOn, setting);
  if (!on) co_return std::unexpected(std::move(on.error()));

  RunResponse response;
  auto planned = co_await run_sqlserver_batch(client, sql, response.results);
  if (!planned && !planned.error().connection_ok()) co_return std::unexpected(std::move(planned.error()));

  // A session left with the option on would only plan every later run.
  auto off = co_await run_sqlserver_batch(client, kShowplanOff, setting);
  if (!off) registry.discard_connection(profile.id);
  guard.release();
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  if (off) registry.mark_sqlserver_verified(profile.id);
  co_return response;
}

}  // namespace ostrafel::db
