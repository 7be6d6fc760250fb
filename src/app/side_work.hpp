#pragma once
// What the query commands share about work on a task of its own, which Stop
// (and a close of the id) can answer before it has ended: a run of the
// user's text, a connection check, a schema read, a catalogue query of the
// page. And the context of the work that is not the user's run: bounded by
// the kind's connect time-out, on connections other than the user's session.

#include "src/app/commands.hpp"
#include "src/app/release_connection.hpp"
#include "src/db/db_context.hpp"
#include "src/db/sqlite/pool.hpp"
#include "src/store/connection_store.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/runtime.hpp"
#include "src/util/utf.hpp"
#include "tds/client/config.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ostrafel::app {

inline db::DbContext db_context(CommandContext& ctx) {
  return db::DbContext{ctx.runtime.blocking_pool(), ctx.state.registry->clock(), ctx.state.entra.get()};
}

inline bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// The saved profile of `id`, read on the blocking pool.
inline asio::awaitable<std::expected<store::ConnectionInfo, std::string>> find_profile(CommandContext& ctx,
                                                                                      std::string id) {
  auto lookup = [connection_id = std::move(id)] { return store::find_connection(connection_id); };
  co_return co_await util::run_blocking(ctx.runtime.blocking_pool(), std::move(lookup));
}

// Work on a task of its own, so that Stop (and a close of the id) can
// answer before it has ended.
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

// The context of a connection check, a schema read or a catalogue query: a
// server that stops answering is given up after the kind's connect
// time-out. SQLite has no server to wait for.
inline db::DbContext opening_context(CommandContext& ctx, store::DbKind kind) {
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
  using namespace asio::experimental::awaitable_operators;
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

}  // namespace ostrafel::app
