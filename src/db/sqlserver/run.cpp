#include "src/db/sqlserver/run.hpp"

#include "src/db/batches.hpp"
#include "src/db/connect_db.hpp"
#include "src/db/opening.hpp"
#include "src/db/scanning.hpp"
#include "src/db/sqlserver/showplan.hpp"
#include "src/db/run_stop.hpp"
#include "src/db/sqlserver/results.hpp"
#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include <cctype>

namespace ostrafel::db {
namespace {

using namespace asio::experimental::awaitable_operators;

// How one execution of a batch ended.
enum class BatchEnd {
  completed,
  cancelled,      // the server acknowledged the attention before the batch was through
  ran_to_its_end  // the batch had finished when the acknowledgement came
};

// One execution of one batch: a SQL batch request and its response. When
// `stop` fires while the answer is awaited, ATTENTION goes to the server and
// the run reads on to its acknowledgement: the batch's sets are dropped when
// the server stopped it, kept when it had finished first.
asio::awaitable<std::expected<BatchEnd, QueryFailure>> run_sqlserver_batch(tds::TdsClient& client, std::string_view text,
                                                                           ResultWriter& out,
                                                                           util::CancellationToken* stop = nullptr) {
  auto response = co_await client.send_batch(text);
  if (!response) co_return std::unexpected(sqlserver_failure("query failed", response.error()));
  SqlServerResultSets sets(out);
  bool attention = false;
  bool acknowledged = false;
  bool complete = false;  // a DONE without "more": the batch's last statement ended
  std::optional<tds::TdsError> server_error;
  for (;;) {
    auto item = response->poll();
    if (item.pending()) {
      std::expected<void, tds::TdsError> received;
      if (stop && !attention) {
        auto receiving = response->receive();
        auto pressed = stop->wait();
        auto first = co_await (std::move(receiving) || std::move(pressed));
        if (util::second_won(first)) {
          auto sent = co_await client.send_attention();
          if (!sent) {
            sets.discard();
            co_return std::unexpected(sqlserver_failure("query failed", sent.error()));
          }
          attention = true;
          continue;
        }
        received = std::move(std::get<0>(first));
      } else {
        received = co_await response->receive();
      }
      if (!received) {
        sets.discard();
        co_return std::unexpected(sqlserver_failure("query failed", received.error()));
      }
      continue;
    }
    if (item.ended()) break;
    if (item.failed()) {
      if (!attention || item.error().is_io()) {
        sets.discard();
        co_return std::unexpected(sqlserver_failure("query failed", item.error()));
      }
      server_error = std::move(item.error());
      break;
    }
    if (const auto* done = std::get_if<tds::QueryDone>(&item.value())) {
      if (done->status & tds::DoneAttention) {
        acknowledged = true;
        continue;
      }
      complete = (done->status & tds::DoneMore) == 0;
    }
    if (const auto* done = std::get_if<tds::QueryDoneProc>(&item.value())) complete = (done->status & tds::DoneMore) == 0;
    sets.add(item.value());
  }
  if (!attention) {
    sets.finish();
    co_return BatchEnd::completed;
  }
  if (!acknowledged) {
    auto ack = co_await client.read_attention_ack();
    if (!ack) {
      sets.discard();
      co_return std::unexpected(sqlserver_failure("query failed", ack.error()));
    }
  }
  if (complete && !server_error) {
    sets.finish();
    co_return BatchEnd::ran_to_its_end;
  }
  sets.discard();
  co_return BatchEnd::cancelled;
}

// One execution without a stop: its sets, or the failure.
asio::awaitable<std::expected<void, QueryFailure>> run_sqlserver_batch_through(tds::TdsClient& client,
                                                                               std::string_view text,
                                                                               ResultWriter& out) {
  auto done = co_await run_sqlserver_batch(client, text, out);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::expected<void, QueryFailure>{};
}

bool has_word(std::string_view text, std::string_view word) {
  const auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@' || c == '#'; };
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k) {
      same = std::toupper(static_cast<unsigned char>(text[at + k])) == word[k];
    }
    if (!same) continue;
    const bool starts = at == 0 || !is_word(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !is_word(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

// A #name made by CREATE TABLE or SELECT … INTO (a literal that only looks
// so errs towards reporting).
bool makes_temporary_table(std::string_view text) {
  for (std::size_t at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
    std::size_t k = at;
    while (k > 0 && std::isspace(static_cast<unsigned char>(text[k - 1]))) --k;
    const std::string_view before = text.substr(0, k);
    if (before.size() >= 5 && (has_word(before.substr(before.size() - 5), "TABLE"))) return true;
    if (before.size() >= 4 && (has_word(before.substr(before.size() - 4), "INTO"))) return true;
  }
  return false;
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

namespace {

// "batch 2 of 3", "batch 2 (repetition 3 of 5)".
std::string execution_name(std::size_t b, std::size_t batches, std::uint64_t r, std::uint64_t repeat) {
  if (repeat < 2) return fmt::format("batch {} of {}", b + 1, batches);
  return fmt::format("batch {} (repetition {} of {})", b + 1, r, repeat);
}

// What ran before execution r of batch b: "batch 1", "batches 1 to 3",
// "2 repetitions of batch 1", ...
std::string ran_before(std::size_t b, std::uint64_t r) {
  std::string batches;
  if (b == 1) batches = "batch 1";
  if (b > 1) batches = fmt::format("batches 1 to {}", b);
  if (r < 2) return batches;
  const std::string repetitions =
      r == 2 ? fmt::format("1 repetition of batch {}", b + 1) : fmt::format("{} repetitions of batch {}", r - 1, b + 1);
  return batches.empty() ? repetitions : batches + " and " + repetitions;
}

}  // namespace

std::string sqlserver_cancelled_in(std::size_t b, std::size_t batches, std::uint64_t r, std::uint64_t repeat) {
  return fmt::format("{} in {} ({} ran before it)", kCancelledText, execution_name(b, batches, r, repeat),
                     ran_before(b, r));
}

std::string sqlserver_stopped_before(std::size_t b, std::size_t batches, std::uint64_t r, std::uint64_t repeat) {
  return fmt::format("{} before {} was sent ({} ran before it)", kCancelledText, execution_name(b, batches, r, repeat),
                     ran_before(b, r));
}

void SqlServerSession::note_sending(std::string_view batch) {
  SessionState set = session_change_of(batch, store::DbKind::SqlServer).set;
  // A new session returns to the USE database on its own.
  set.remove(SessionState::database);
  if (makes_temporary_table(batch)) set.add(SessionState::temporary_tables);
  std::lock_guard lock(state_mutex_);
  set_.add(set);
  ending_ = has_word(batch, "COMMIT");
}

asio::awaitable<RunOutcome> run_sqlserver_script(SqlServerSession& session, const std::string& sql, RunStop* stop) {
  tds::TdsClient& client = session.client();
  const std::vector<SqlBatch> batches = split_batches(sql);
  RunResponse response;
  if (batches.empty()) {
    // Nothing to send: one empty result set.
    response.results.begin_set();
    response.results.end_set();
    co_return response;
  }
  util::CancellationToken* pressed = stop ? &stop->pressed : nullptr;
  const bool show_batch_info = batches.size() >= 2 || batches.front().repeat != 1;
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const SqlBatch& batch = batches[b];
    for (std::uint64_t r = 1; r <= batch.repeat; ++r) {
      if (stop_requested(stop)) {
        // Stop came between two executions: nothing more is sent.
        if (b == 0 && r == 1) co_return std::unexpected(QueryFailure::cancelled_by_user());
        response.error = sqlserver_stopped_before(b, batches.size(), r, batch.repeat);
        co_return response;
      }
      if (stop) session.note_sending(batch.sql);
      auto done = co_await run_sqlserver_batch(client, batch.sql, response.results, pressed);
      if (stop && done) session.note_answered();
      if (done && *done == BatchEnd::completed) continue;
      if (done && *done == BatchEnd::ran_to_its_end) {
        const bool last = b + 1 == batches.size() && r == batch.repeat;
        if (last) {
          response.results.add_message(std::string(kStopTooLateText));
          co_return response;
        }
        const bool next_in_batch = r < batch.repeat;
        response.error = sqlserver_stopped_before(next_in_batch ? b : b + 1, batches.size(), next_in_batch ? r + 1 : 1,
                                                  next_in_batch ? batch.repeat : batches[b + 1].repeat);
        co_return response;
      }
      if (done) {  // cancelled by the server
        if (!show_batch_info || (b == 0 && r == 1)) co_return std::unexpected(QueryFailure::cancelled_by_user());
        response.error = sqlserver_cancelled_in(b, batches.size(), r, batch.repeat);
        co_return response;
      }
      QueryFailure failure = std::move(done.error());
      if (!failure.connection_ok()) co_return std::unexpected(std::move(failure));
      if (stop) session.note_answered();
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

asio::awaitable<RunOutcome> run_sqlserver_raw(SqlServerSession& session, const std::string& sql, RunStop* stop) {
  RunResponse response;
  if (stop_requested(stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());
  if (stop) session.note_sending(sql);
  util::CancellationToken* pressed = stop ? &stop->pressed : nullptr;
  auto done = co_await run_sqlserver_batch(session.client(), sql, response.results, pressed);
  if (!done) co_return std::unexpected(std::move(done.error()));
  if (stop) session.note_answered();
  if (*done == BatchEnd::cancelled) co_return std::unexpected(QueryFailure::cancelled_by_user());
  if (*done == BatchEnd::ran_to_its_end) response.results.add_message(std::string(kStopTooLateText));
  co_return response;
}

namespace {

// A schema read or a connection check: on the id's aside session, opened
// when there is none; a lost aside is dropped (and the read, which only
// reads, runs once more on a new one). The user's session is not touched.
asio::awaitable<RunOutcome> run_sqlserver_aside(std::shared_ptr<SqlServerSession> user, ConnectionRegistry& registry,
                                                const store::ConnectionInfo& profile, const std::string& sql, bool raw,
                                                DbContext ctx) {
  for (int attempt = 1;; ++attempt) {
    std::shared_ptr<SqlServerSession> aside = user->aside();
    if (!aside) {
      auto opened = co_await connect_db(profile, registry.database_override(profile.id), ctx);
      if (!opened) co_return std::unexpected(QueryFailure::sql(std::move(opened.error())));
      auto* made = std::get_if<std::shared_ptr<SqlServerSession>>(&*opened);
      if (!made) co_return std::unexpected(QueryFailure::sql("connection lost"));
      aside = *made;
      user->set_aside(aside);
    }
    auto guard = co_await aside->lock().lock();
    // Given up mid-answer (the answer limit): the aside closes, nothing else.
    struct DropUnlessDone {
      SqlServerSession& user;
      const std::shared_ptr<SqlServerSession>& aside;
      bool done = false;
      ~DropUnlessDone() {
        if (done) return;
        aside->client().close();
        user.drop_aside(aside);
      }
    } drop{*user, aside};
    RunOutcome outcome;
    if (raw) {
      outcome = co_await run_sqlserver_raw(*aside, sql, nullptr);
    } else {
      outcome = co_await run_sqlserver_script(*aside, sql, nullptr);
    }
    drop.done = outcome || outcome.error().connection_ok();
    if (drop.done) co_return outcome;
    if (attempt == 2) co_return std::unexpected(QueryFailure::sql(std::move(outcome.error().message)));
  }
}

}  // namespace

asio::awaitable<RunOutcome> run_sqlserver(std::shared_ptr<SqlServerSession> session, ConnectionRegistry& registry,
                                          const store::ConnectionInfo& profile, const std::string& sql, bool raw,
                                          DbContext ctx) {
  if (!ctx.user_run) co_return co_await run_sqlserver_aside(std::move(session), registry, profile, sql, raw, ctx);
  auto alive = co_await ensure_sqlserver_alive(registry, profile, std::move(session), ctx);
  if (!alive) co_return std::unexpected(std::move(alive.error()));
  session = std::move(*alive);
  // The probe closed a session that held what the user set: not silently
  // replaced by the new one.
  if (ctx.user_run && !stop_requested(ctx.stop)) {
    if (const LostSession lost = registry.session_news(profile.id, ctx.place)) {
      co_return std::unexpected(QueryFailure::session_lost(lost));
    }
  }

  auto guard = co_await session->lock().lock();
  // From here on Stop reaches the server (ATTENTION) and the run answers
  // what the server did.
  const HoldingLease holding(ctx.stop);
  tds::TdsClient& client = session->client();
  // A run given up while its cancel was unacknowledged leaves a session that
  // can carry nothing more: it closes, and the id's next run is told what
  // it held.
  struct CloseUnanswered {
    tds::TdsClient& client;
    ConnectionRegistry& registry;
    const std::string& id;
    ~CloseUnanswered() {
      if (!client.attention_pending()) return;
      client.close();
      registry.discard_connection(id);
    }
  } unanswered{client, registry, profile.id};
  const std::uint64_t reports_before = client.database_reports();
  RunOutcome outcome;
  if (raw) {
    outcome = co_await run_sqlserver_raw(*session, sql, ctx.stop);
  } else {
    outcome = co_await run_sqlserver_script(*session, sql, ctx.stop);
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
  auto on = co_await run_sqlserver_batch_through(client, kShowplanOn, setting);
  if (!on) co_return std::unexpected(std::move(on.error()));

  RunResponse response;
  auto planned = co_await run_sqlserver_batch_through(client, sql, response.results);
  if (!planned && !planned.error().connection_ok()) co_return std::unexpected(std::move(planned.error()));

  // A session left with the option on would only plan every later run.
  auto off = co_await run_sqlserver_batch_through(client, kShowplanOff, setting);
  if (!off) registry.discard_connection(profile.id);
  guard.release();
  if (!planned) co_return std::unexpected(std::move(planned.error()));
  if (off) registry.mark_sqlserver_verified(profile.id);
  co_return response;
}

}  // namespace ostrafel::db
