#include "src/db/retry.hpp"

#include "src/db/run.hpp"
#include "src/db/run_stop.hpp"
#include "src/db/scanning.hpp"

#include <fmt/format.h>

namespace ostrafel::db {
namespace {

asio::awaitable<std::expected<RunResponse, std::string>> run_with_retry(store::ConnectionInfo profile,
                                                                        std::string sql,
                                                                        std::shared_ptr<ConnectionRegistry> registry,
                                                                        bool raw, DbContext ctx) {
  RunOutcome first = co_await run_sql(profile, sql, registry, raw, ctx);
  if (first) co_return std::move(*first);
  if (first.error().connection_ok()) co_return std::unexpected(std::move(first.error().message));

  // A SQL Server profile's connection is its one session, which is gone. A
  // pooled kind lost only the connection the run had, which its pool has
  // closed: the id's other connections stay.
  if (profile.kind == store::DbKind::SqlServer) registry->discard_connection(profile.id);
  // A run that Stop answered already leaves the news of a lost session to
  // the runs sent for it after this one.
  if (stop_requested(ctx.stop)) co_return std::unexpected(std::string(kCancelledText));
  const std::string& lost = first.error().message;
  const bool sent = first.error().kind == QueryFailure::Kind::connection_lost;
  // The lost session held what the user set (a transaction, SET values, ...):
  // nothing runs again on a new session as if it were still there.
  if (ctx.user_run) {
    if (const LostSession session = registry->session_news(profile.id, ctx.place)) {
      if (!sent) co_return std::unexpected(session_lost_text(session));
      co_return std::unexpected(session_lost_while_sent_text(session, lost));
    }
  }
  const bool read_only = is_read_only_sql(sql, profile.kind, first.error().lexis);
  if (!read_only) {
    co_return std::unexpected(sent ? outcome_unknown_message(lost) : stale_connection_message(lost));
  }
  DbContext again = ctx;
  // It may have run: it runs once more where the server refuses every write
  // (SQL Server has no such transaction; there the read-only test alone,
  // which passes no call of a function it does not know, lets it run).
  if (sent && profile.kind != store::DbKind::SqlServer) again.read_only_retry = true;
  RunOutcome second = co_await run_sql(std::move(profile), std::move(sql), std::move(registry), raw, again);
  if (second) co_return std::move(*second);
  // The text writes after all: its first run may have written.
  if (second.error().kind == QueryFailure::Kind::read_only_refused) {
    co_return std::unexpected(outcome_unknown_message(lost));
  }
  co_return std::unexpected(std::move(second.error().message));
}

}  // namespace

std::string stale_connection_message(std::string_view first_failure) {
  return fmt::format(
      "The connection went stale and was re-established. Nothing was re-run to avoid applying a change twice "
      "\u2014 please run the statement again. (was: {})",
      first_failure);
}

std::string outcome_unknown_message(std::string_view first_failure) {
  return fmt::format("{} (was: {})", kOutcomeUnknownText, first_failure);
}

asio::awaitable<std::expected<RunResponse, std::string>> run_sql_with_retry(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx) {
  co_return co_await run_with_retry(std::move(profile), std::move(sql), std::move(registry), false, ctx);
}

asio::awaitable<std::expected<ResultWriter, std::string>> run_sql_whole(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx) {
  auto response = co_await run_with_retry(std::move(profile), std::move(sql), std::move(registry), true, ctx);
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (response->error) co_return std::unexpected(std::move(*response->error));
  co_return std::move(response->results);
}

}  // namespace ostrafel::db
