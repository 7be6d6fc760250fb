// The query, open, schema and cancel commands. The database work runs in the
// db layer (SQLite statements on the blocking pool); a fault inside it ends
// the command with "query task failed: {}" (or the open and schema
// commands' own wording) instead of escaping.

#include "src/app/command_fault.hpp"
#include "src/app/commands.hpp"
#include "src/app/release_connection.hpp"
#include "src/app/side_work.hpp"
#include "src/db/cancel.hpp"
#include "src/db/run_stop.hpp"
#include "src/db/retry.hpp"
#include "src/db/schema.hpp"
#include "src/db/sqlite/pool.hpp"
#include "src/db/sqlserver/showplan.hpp"
#include "src/store/connection_store.hpp"
#include "src/store/reply_records.hpp"
#include "src/util/race.hpp"
#include "src/util/utf.hpp"
#include "tds/client/config.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <utility>

namespace ostrafel::app {
namespace {

using namespace asio::experimental::awaitable_operators;

// The schema cache serves an entry while it is at most this many whole
// seconds old.
constexpr std::chrono::seconds kSchemaCacheMaxAge{299};

// The answers of a connection check and a schema read that Stop or a close
// of the id ended.
constexpr std::string_view kCheckStopped = "cancelled: the connection check was stopped";
constexpr std::string_view kSchemaReadStopped = "cancelled: the schema read was stopped";

// The context of a run of the user's own text.
db::DbContext user_run_context(CommandContext& ctx) {
  db::DbContext dbctx = db_context(ctx);
  dbctx.user_run = true;
  dbctx.stop_settle_limit = ctx.state.stop_settle_limit;
  return dbctx;
}

// A run of the user's text, which Stop also reaches through `stop`.
struct StoppableRun : StoppableWork<db::RunResponse> {
  db::RunStop stop;
};

// Every await of a run honours cancellation, so an abandoned run lets go of
// what it held at once; bounded all the same, so that the id's next runs
// never wait for it for long.
asio::awaitable<void> abandon_run(std::shared_ptr<StoppableRun> run) {
  run->abandon.emit(asio::cancellation_type::terminal);
  asio::steady_timer grace(co_await asio::this_coro::executor, db::kSettledWaitMargin);
  co_await (run->finished.wait() || grace.async_wait(asio::use_awaitable));
}

// Races the run against the token. Before Stop nothing else happens. Once
// the token fired, a run that holds its connection (a PostgreSQL or MySQL
// statement the server was asked to cancel, a SQL Server batch that sends
// ATTENTION when `pressed` fires, a SQLite statement interrupted in place)
// reads the statement's end for at most the settle limit and answers what
// happened: the cancel, or the statement's own result when it finished first
// (the run notes that Stop came too late). When the limit runs out the run
// is abandoned (its connection closes) and nobody knows what the statement
// did. A run that holds no connection yet is abandoned at once.
asio::awaitable<std::expected<db::RunResponse, std::string>> run_cancellable_query(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<db::ConnectionRegistry> registry,
    util::CancellationToken token, db::DbContext dbctx, db::LinePlace* place) {
  const auto ex = co_await asio::this_coro::executor;
  auto run = std::make_shared<StoppableRun>();
  db::DbContext run_context = dbctx;
  run_context.stop = &run->stop;
  run_context.place = place;
  start_work(ex, run, db::run_sql_with_retry(std::move(profile), std::move(sql), registry, run_context));

  co_await (run->finished.wait() || token.wait());
  const bool stopped = token.fired();
  if (stopped && !run->finished.fired()) {
    run->stop.request();
    if (!run->stop.leased) {
      co_await abandon_run(run);
      co_return std::unexpected(std::string(db::kCancelledText));
    }
    asio::steady_timer limit(ex, dbctx.stop_settle_limit);
    auto settled = co_await (run->finished.wait() || limit.async_wait(asio::use_awaitable));
    if (util::second_won(settled)) {
      co_await abandon_run(run);
      co_return std::unexpected(db::stop_unanswered_text());
    }
  }
  co_return run->take_outcome();
}

std::optional<std::vector<store::SchemaTable>> cached_schema(AppState& state, const std::string& id) {
  const auto now = state.registry->clock().now();
  return state.schema_cache.with([&](auto& cache) -> std::optional<std::vector<store::SchemaTable>> {
    auto it = cache.find(id);
    if (it == cache.end()) return std::nullopt;
    const auto age = std::max(now - it->second.stored_at, std::chrono::steady_clock::duration::zero());
    if (std::chrono::duration_cast<std::chrono::seconds>(age) > kSchemaCacheMaxAge) return std::nullopt;
    return store::clone_schema_tables(it->second.tables);
  });
}

void store_schema(AppState& state, const std::string& id, const std::vector<store::SchemaTable>& tables) {
  state.schema_cache.with([&](auto& cache) {
    cache[id] = SchemaCacheEntry{state.registry->clock().now(), store::clone_schema_tables(tables)};
  });
}

// Reads the listing and stores it in the cache; the reply is the listing.
asio::awaitable<CommandResult> read_and_cache_schema(CommandContext& ctx, store::ConnectionInfo profile) {
  const std::string id = profile.id;
  const std::uint64_t released = ctx.state.registry->release_count(id);
  auto read = [&] {
    const store::DbKind kind = profile.kind;
    auto reading = db::load_schema(std::move(profile), ctx.state.registry, opening_context(ctx, kind));
    return until_stopped(ctx.state, id, std::move(reading), kSchemaReadStopped);
  };
  auto tables = co_await answering_faults("schema introspection failed", read);
  if (!tables) co_return std::unexpected(std::move(tables.error()));
  // A listing read across a save, close or delete of the profile is of what
  // was released: it is answered but not kept.
  if (ctx.state.registry->release_count(id) == released) store_schema(ctx.state, id, *tables);
  co_return util::JsonText{store::serialize_schema_tables(*tables)};
}

}  // namespace

OSTRAFEL_COMMAND(execute_query) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto sql = args.text("sql");
  if (!sql) co_return std::unexpected(std::move(sql.error()));
  if (is_blank(*sql)) co_return std::unexpected(std::string("nothing to run"));

  // Stop, and a close of the connection, reach the run through its place's
  // token from its arrival on, also while it waits for its turn.
  const Arrival* arrival = args.arrival();
  const util::CancellationToken token = arrival && arrival->place ? arrival->place->stop() : util::CancellationToken{};
  add_cancel_token(ctx.state, *id, token);
  struct Unregister {
    AppState& state;
    const std::string& id;
    const util::CancellationToken& token;
    ~Unregister() { remove_cancel_token(state, id, token); }
  } unregister{ctx.state, *id, token};

  auto profile = co_await find_profile(ctx, *id);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  if (arrival && arrival->place) {
    if (!co_await arrival->session_line->wait_turn(arrival->place)) {
      co_return std::unexpected(std::string(db::kStoppedWhileWaitingText));
    }
  }

  auto run = [&] {
    return run_cancellable_query(std::move(*profile), std::move(*sql), ctx.state.registry, token,
                                 user_run_context(ctx), arrival ? arrival->place.get() : nullptr);
  };
  auto outcome = co_await answering_faults("query task failed", run);
  if (arrival && arrival->place) arrival->session_line->leave(arrival->place);

  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  static_assert(db::ResultWriter::kFrontRoom == kReplyHead.size());
  co_return util::JsonText{std::move(outcome->results).take_response_json(outcome->error, true),
                           db::ResultWriter::kFrontRoom};
}

OSTRAFEL_COMMAND(execute_query_raw) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto sql = args.text("sql");
  if (!sql) co_return std::unexpected(std::move(sql.error()));
  if (is_blank(*sql)) co_return std::unexpected(std::string("nothing to run"));
  auto profile = co_await find_profile(ctx, *id);
  if (!profile) co_return std::unexpected(std::move(profile.error()));

  auto showplan = args.flag("showplan");
  if (!showplan) co_return std::unexpected(std::move(showplan.error()));
  // It waits its turn on the id's session like any run of the user's text;
  // Stop ends the wait (not the run: it has no token).
  const Arrival* arrival = args.arrival();
  if (arrival && arrival->place) {
    if (!co_await arrival->session_line->wait_turn(arrival->place)) {
      co_return std::unexpected(std::string(db::kStoppedWhileWaitingText));
    }
  }

  db::DbContext run_context = user_run_context(ctx);
  run_context.place = arrival ? arrival->place.get() : nullptr;
  auto run = [&] {
    if (*showplan) {
      return db::run_sql_showplan(std::move(*profile), std::move(*sql), ctx.state.registry, run_context);
    }
    return db::run_sql_whole(std::move(*profile), std::move(*sql), ctx.state.registry, run_context);
  };
  auto outcome = co_await answering_faults("query task failed", run);
  if (!outcome) co_return std::unexpected(std::move(outcome.error()));
  co_return util::JsonText{std::move(*outcome).take_list_json()};
}

OSTRAFEL_COMMAND(open_connection) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto profile = co_await find_profile(ctx, *id);
  if (!profile) co_return std::unexpected(std::move(profile.error()));

  // The check opens the connection when there is none and revives a lost
  // one; it runs also when a fresh listing is cached. An SQL error inside
  // its reply still counts as a working connection.
  auto run_check = [&] {
    std::string check_sql = "SELECT 1";
    auto checking =
        db::run_sql_with_retry(*profile, std::move(check_sql), ctx.state.registry, opening_context(ctx, profile->kind));
    return until_stopped(ctx.state, *id, std::move(checking), kCheckStopped);
  };
  auto check = co_await answering_faults("connection check failed", run_check);
  if (!check) co_return std::unexpected(std::move(check.error()));

  if (auto cached = cached_schema(ctx.state, *id)) co_return util::JsonText{store::serialize_schema_tables(*cached)};
  co_return co_await read_and_cache_schema(ctx, std::move(*profile));
}

OSTRAFEL_COMMAND(refresh_schema) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto profile = co_await find_profile(ctx, *id);
  if (!profile) co_return std::unexpected(std::move(profile.error()));
  co_return co_await read_and_cache_schema(ctx, std::move(*profile));
}

OSTRAFEL_COMMAND(cancel_query) {
  auto id = args.text("id");
  if (!id) co_return std::unexpected(std::move(id.error()));
  // A connection check or schema read of the id ends at once.
  fire_open_tokens(ctx.state, *id);
  // Stop reaches the runs that were in the id's line when it arrived: those
  // still waiting leave it at once, without reaching the server; the running
  // one once the server took the cancel (a failed cancel leaves it going).
  const db::LineSnapshot line = args.arrival() ? args.arrival()->line : db::LineSnapshot{};
  for (const auto& waiting : line.waiting) waiting->stop().fire();
  auto stop_running = [&] {
    if (line.running) line.running->stop().fire();
  };
  // An unknown profile skips the server-side step.
  auto profile = co_await find_profile(ctx, *id);
  if (profile) {
    auto stopped = co_await db::cancel_running_query(ctx.state.registry, *id, profile->kind, stop_running);
    if (!stopped) co_return std::unexpected(std::move(stopped.error()));
    co_return util::JsonText::null();
  }
  stop_running();
  co_return util::JsonText::null();
}

}  // namespace ostrafel::app
