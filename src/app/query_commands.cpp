// The query, open, schema and cancel commands. The database work runs in the
// db layer (SQLite statements on the blocking pool); a fault inside it ends
// the command with "query task failed: {}" (or the open and schema
// commands' own wording) instead of escaping.

#include "src/app/command_fault.hpp"
#include "src/app/commands.hpp"
#include "src/app/release_connection.hpp"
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

db::DbContext db_context(CommandContext& ctx) {
  return db::DbContext{ctx.runtime.blocking_pool(), ctx.state.registry->clock(), ctx.state.entra.get()};
}

// The context of a run of the user's own text.
db::DbContext user_run_context(CommandContext& ctx) {
  db::DbContext dbctx = db_context(ctx);
  dbctx.user_run = true;
  dbctx.stop_settle_limit = ctx.state.stop_settle_limit;
  return dbctx;
}

bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// The saved profile of `id`, read on the blocking pool.
asio::awaitable<std::expected<store::ConnectionInfo, std::string>> find_profile(CommandContext& ctx,
                                                                               std::string id) {
  auto lookup = [connection_id = std::move(id)] { return store::find_connection(connection_id); };
  co_return co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(lookup));
}

// Work on a task of its own, so that Stop (and a close of the id) can
// answer before it has ended: a run of the user's text, a connection check,
// a schema read.
template <typename T>
struct StoppableWork {
  asio::cancellation_signal abandon;  // ends the work where it stands
  util::CancellationToken finished;   // fires once the work let go of everything
  std::expected<T, std::string> outcome = std::unexpected(std::string());
  std::exception_ptr fault;

  // The finished work's answer; a fault inside it is thrown again here.
  std::expected<T, std::string> take_outcome() {
    if (fault) std::rethrow_exception(fault);
    return std::move(outcome);
  }
};

template <typename Work>
asio::awaitable<void> drive_work(std::shared_ptr<Work> work, asio::awaitable<decltype(Work::outcome)> body) {
  work->outcome = co_await std::move(body);
}

// Starts `body` as the task of `work`, whose `abandon` ends it.
template <typename Work>
void start_work(const asio::any_io_executor& ex, std::shared_ptr<Work> work,
                asio::awaitable<decltype(Work::outcome)> body) {
  asio::co_spawn(ex, drive_work(work, std::move(body)),
                 asio::bind_cancellation_slot(work->abandon.slot(), [work](std::exception_ptr fault) {
                   work->fault = std::move(fault);
                   work->finished.fire();
                 }));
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
// Stop took effect on the server (the token fired), a PostgreSQL or MySQL run
// whose statement is there reads the statement's end for at most the settle
// limit and answers what the server did: the cancel it confirmed, or the
// statement's own result when it finished first (the run notes that Stop
// came too late). When the limit runs out the run is abandoned (its connection
// closes) and nobody knows what the statement did. Any other run is
// abandoned at once (what it held is let go: a SQL Server session
// mid-response closes).
asio::awaitable<std::expected<db::RunResponse, std::string>> run_cancellable_query(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<db::ConnectionRegistry> registry,
    util::CancellationToken token, db::DbContext dbctx) {
  const auto ex = co_await asio::this_coro::executor;
  const bool may_settle = profile.kind == store::DbKind::Postgres || profile.kind == store::DbKind::MySql;
  auto run = std::make_shared<StoppableRun>();
  db::DbContext run_context = dbctx;
  run_context.stop = &run->stop;
  start_work(ex, run, db::run_sql_with_retry(std::move(profile), std::move(sql), registry, run_context));

  co_await (run->finished.wait() || token.wait());
  const bool stopped = token.fired();
  if (stopped && !run->finished.fired()) {
    run->stop.requested = true;
    if (!may_settle || !run->stop.leased) {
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

// The context of a connection check or a schema read: a server that stops
// answering is given up after the kind's connect time-out, or after the
// state's answer_limit when one is set. SQLite has no server to wait for.
db::DbContext opening_context(CommandContext& ctx, store::DbKind kind) {
  db::DbContext dbctx = db_context(ctx);
  switch (kind) {
    case store::DbKind::SqlServer: dbctx.answer_limit = tds::k_login_timeout; break;
    case store::DbKind::Postgres:
    case store::DbKind::MySql: dbctx.answer_limit = db::kDbPoolAcquireTimeout; break;
    case store::DbKind::Sqlite: break;
  }
  if (kind != store::DbKind::Sqlite && ctx.state.answer_limit.count() > 0) dbctx.answer_limit = ctx.state.answer_limit;
  return dbctx;
}

// Awaits `body`, or answers `stopped` at once when Stop or a close of `id`
// comes first; the work is then abandoned where it stands.
template <typename T>
asio::awaitable<std::expected<T, std::string>> until_stopped(AppState& state, const std::string& id,
                                                             asio::awaitable<std::expected<T, std::string>> body,
                                                             std::string_view stopped) {
  const auto ex = co_await asio::this_coro::executor;
  util::CancellationToken stop;
  add_open_token(state, id, stop);
  auto work = std::make_shared<StoppableWork<T>>();
  start_work(ex, work, std::move(body));
  co_await (work->finished.wait() || stop.wait());
  remove_open_token(state, id, stop);
  if (!work->finished.fired()) {
    work->abandon.emit(asio::cancellation_type::terminal);
    co_return std::unexpected(std::string(stopped));
  }
  co_return work->take_outcome();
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
                                 user_run_context(ctx));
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

  auto run = [&] {
    if (*showplan) {
      return db::run_sql_showplan(std::move(*profile), std::move(*sql), ctx.state.registry, user_run_context(ctx));
    }
    return db::run_sql_whole(std::move(*profile), std::move(*sql), ctx.state.registry, user_run_context(ctx));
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
