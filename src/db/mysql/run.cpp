#include "src/db/mysql/run.hpp"

#include "src/db/mysql/cells.hpp"
#include "src/db/mysql/charsets.hpp"
#include "src/db/mysql/connection.hpp"
#include "src/db/mysql/statements.hpp"
#include "src/db/scanning.hpp"

#include <asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace ostrafel::db {

namespace {

class MySqlConnectionFactory final : public ConnectionFactory {
 public:
  explicit MySqlConnectionFactory(MySqlConnectSettings settings) : settings_(std::move(settings)) {}

  asio::awaitable<std::expected<std::unique_ptr<PooledConnection>, ConnectFailure>> open() override {
    auto opened = co_await MySqlConnection::open(settings_);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return std::unique_ptr<PooledConnection>(std::move(*opened));
  }

 private:
  MySqlConnectSettings settings_;
};

MySqlConnection& my(const PoolLease& lease) { return static_cast<MySqlConnection&>(lease.connection()); }

// Streams the rows of each statement into a sink: each statement that
// returns rows opens a result set with its columns, even when it has none.
class MySqlRowsToSink final : public MySqlRowHandler {
 public:
  explicit MySqlRowsToSink(ResultSetSink& sink) : sink_(sink) {}

  void begin_statement(const MYSQL_FIELD* fields, unsigned count) override {
    readings_.clear();
    conversions_.clear();
    std::vector<std::string_view> names;
    names.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
      const MYSQL_FIELD& field = fields[i];
      const MySqlReading reading = mysql_column_type(field.type, field.flags, field.length, field.charsetnr).reading;
      readings_.push_back(reading);
      // The texts of a column travel in the character set its metadata
      // names: the session's results set, which SET NAMES changes.
      const bool textual = reading == MySqlReading::text || reading == MySqlReading::bytes;
      conversions_.push_back(textual ? MySqlTextConversion::from_column_charset(field.charsetnr) : nullptr);
      names.emplace_back(field.name, field.name_length);
    }
    any_started_ = true;
    ++statements_;
    one_column_ = count == 1;
    sink_.begin_result_set(names);
  }

  void on_row(const MYSQL_ROW row, const unsigned long* lengths, unsigned count) override {
    ++rows_;
    answered_one_ = count == 1 && row[0] && std::string_view(row[0], lengths[0]) == "1";
    CellSink& cells = sink_.begin_row(count);
    for (unsigned i = 0; i < count; ++i) {
      if (!row[i]) {
        cells.null();
        continue;
      }
      mysql_cell_to_json(readings_[i], std::string_view(row[i], lengths[i]), cells, scratch_, conversions_[i].get());
    }
    sink_.end_row();
  }

  void on_done(std::uint64_t affected) override {
    if (affected != static_cast<std::uint64_t>(-1)) sink_.rows_changed(affected);
  }

  bool any_started() const { return any_started_; }
  // One statement of one column answered one row holding 1.
  bool answered_only_one() const { return statements_ == 1 && one_column_ && rows_ == 1 && answered_one_; }

 private:
  ResultSetSink& sink_;
  int statements_ = 0;
  bool one_column_ = false;
  std::size_t rows_ = 0;
  bool answered_one_ = false;
  std::vector<MySqlReading> readings_;
  std::vector<std::unique_ptr<MySqlTextConversion>> conversions_;  // none for UTF-8 columns
  bool any_started_ = false;
  std::string scratch_;
};

// A lone "SELECT SLEEP(...)" (with an alias or not): it answers 1 instead of
// 0 when KILL QUERY ends it early.
bool is_lone_sleep(std::string_view sql) {
  std::string upper;
  for (const char c : sql) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    upper.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return upper.starts_with("SELECTSLEEP(");
}

// Keeps the first two cells of the first row.
class FirstCells final : public MySqlRowHandler {
 public:
  void begin_statement(const MYSQL_FIELD*, unsigned) override {}
  void on_row(const MYSQL_ROW row, const unsigned long* lengths, unsigned count) override {
    if (seen_) return;
    seen_ = true;
    if (count >= 1 && row[0]) value = std::string(row[0], lengths[0]);
    if (count >= 2 && row[1]) second = std::string(row[1], lengths[1]);
  }
  std::optional<std::string> value;
  std::optional<std::string> second;

 private:
  bool seen_ = false;
};

// A failure of a question the run asks before the user's text: a lost
// connection means that nothing of the text was sent.
QueryFailure failure_before_text(const MySqlStatementError& e) {
  std::string message = fmt::format("query failed: {}", e.text);
  if (e.connection_lost) return QueryFailure::lost_before_sending(std::move(message));
  return QueryFailure::sql(std::move(message));
}

// Whether a text could switch its session's database: it holds the word USE
// in any case, wherever it stands.
bool may_switch_database(std::string_view sql) {
  for (std::size_t i = 0; i + 3 <= sql.size(); ++i) {
    if ((sql[i] | 0x20) == 'u' && (sql[i + 1] | 0x20) == 's' && (sql[i + 2] | 0x20) == 'e') return true;
  }
  return false;
}

// Statements that leave session locks, which the server's state tracker
// does not report: table locks, named locks, open handlers, and a procedure,
// which may take any of them.
bool may_take_session_locks(std::string_view sql, const SessionLexis& lexis) {
  for (const std::string_view word : {"LOCK", "HANDLER", "CALL"}) {
    if (holds_word(sql, word, store::DbKind::MySql, lexis)) return true;
  }
  return false;
}

// Once the text's end has been read: what the session holds, as far as the
// server says it. A text that the server answered whole, and whose answers
// reported no change of the session's state, left nothing on it (beside
// what its status says: a transaction, autocommit off); a reported change
// is named where the scan can name it. A text that did not end so keeps
// what was noted before it was sent.
void note_server_session_state(PoolLease& lease, MySqlConnection& conn, std::string_view sql,
                               const SessionLexis& lexis, SessionState before, bool may_hold, bool answered_whole,
                               bool autocommit_was_off, const PooledRunOptions& options) {
  const bool changed = conn.take_state_changed();
  if (options.purpose != AcquireFor::user_run) return;
  if (!answered_whole) {
    if (changed) lease.note_user_state(SessionState::unknown);
    return;
  }
  if (!may_hold && !changed) return;
  SessionState named = session_change_of(sql, store::DbKind::MySql).set;
  named.remove(SessionState::autocommit_off);  // the status says it
  if (may_take_session_locks(sql, lexis)) named.add(SessionState::locks);
  const bool explained = named || conn.autocommit_off() != autocommit_was_off;
  if (changed && !explained) named.add(SessionState::unknown);
  before.add(named);
  lease.replace_user_state(before);
}

}  // namespace

asio::awaitable<std::expected<MySqlPool, std::string>> open_mysql_pool(const PooledProfile& profile,
                                                                       std::string password, PoolSettings settings) {
  auto factory = std::make_unique<MySqlConnectionFactory>(
      mysql_connect_settings(profile.host, profile.port, profile.username, std::move(password), profile.database));
  auto pool = co_await open_pool_with_first_connection(std::move(factory), std::move(settings), "MySQL");
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return MySqlPool(std::move(*pool));
}

// "USE `name`" with the backticks inside the name doubled.
std::string use_statement(std::string_view database) {
  std::string out = "USE `";
  for (const char c : database) {
    out.push_back(c);
    if (c == '`') out.push_back('`');
  }
  out.push_back('`');
  return out;
}

asio::awaitable<std::expected<void, QueryFailure>> run_mysql_text(const MySqlPool& pool, std::string_view sql,
                                                                  ResultSetSink& sink, SessionRecorder& sessions,
                                                                  const PooledRunOptions& options) {
  auto lease = co_await pool.pool().acquire(options.purpose);
  if (!lease) co_return std::unexpected(pooled_run_failure(lease.error()));
  const HoldingLease holding(options.stop);
  MySqlConnection& conn = my(*lease);
  if (auto interrupted = pooled_run_interrupted(options)) co_return std::unexpected(std::move(*interrupted));

  // A pooled connection may still be in the profile's database, or another
  // one: the run follows the id's last USE. A database the server refuses
  // (dropped meanwhile, or no right to it any more) fails this run only.
  if (options.database) {
    auto used = co_await conn.execute_text(use_statement(*options.database), nullptr);
    if (!used) {
      if (!used.error().connection_lost && options.database_refused) *options.database_refused = true;
      co_return std::unexpected(failure_before_text(used.error()));
    }
    if (stop_requested(options.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());
  }

  // The session's sql_mode comes with its id: how it reads quotes and
  // backslashes, should its answer to the text be lost.
  FirstCells id_cell;
  auto id = co_await conn.execute_text("SELECT CONNECTION_ID(), @@SESSION.sql_mode", &id_cell);
  if (!id) co_return std::unexpected(failure_before_text(id.error()));
  const auto connection_id = id_cell.value ? parse_number<std::uint64_t>(*id_cell.value) : std::nullopt;
  if (!connection_id) {
    co_return std::unexpected(
        QueryFailure::sql("query failed: encountered unexpected or invalid data: no connection id"));
  }
  if (stop_requested(options.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());

  SessionLexis lexis;
  if (id_cell.second) lexis = mysql_session_lexis(*id_cell.second);
  MySqlRowsToSink rows(sink);
  const SessionState held_before = lease->user_state();
  const bool may_hold = note_user_statement(*lease, sql, store::DbKind::MySql, lexis, options);
  const bool autocommit_was_off = conn.autocommit_off();
  (void)conn.take_state_changed();
  // A text run again after its answer was lost runs where the server
  // refuses any write.
  if (options.read_only_retry) {
    auto begun = co_await conn.execute_text("START TRANSACTION READ ONLY", nullptr);
    if (!begun) co_return std::unexpected(failure_before_text(begun.error()));
  }
  if (stop_requested(options.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());
  // Recorded for the user's text alone, so that Stop's cancel can reach
  // nothing else; once it has ended, no cancel is left on its way.
  sessions.record(*connection_id);
  // A run abandoned mid-statement (its frame destroyed) leaves no record.
  ForgetSession forget(sessions);
  // Any statement but a plain read may commit an open transaction (a COMMIT,
  // or one that commits implicitly, as DDL does).
  auto ran = co_await conn.execute_text(sql, &rows, !is_read_only_sql(sql, store::DbKind::MySql, lexis));
  co_await settle_statement(sessions, *lease, options);
  if (!*lease) {
    // Closed: Stop's cancel never answered.
    if (!ran) co_return std::unexpected(QueryFailure::connection_lost(stop_unanswered_text()));
    if (!rows.any_started()) sink.begin_result_set({});
    co_return std::expected<void, QueryFailure>{};
  }
  if (options.read_only_retry && conn.reusable()) {
    const std::string_view end = ran ? "COMMIT" : "ROLLBACK";
    auto ended = co_await conn.execute_text(end, nullptr);
    if (ran && !ended) ran = std::unexpected(std::move(ended.error()));
  }
  note_server_session_state(*lease, conn, sql, lexis, held_before, may_hold, ran.has_value(), autocommit_was_off,
                            options);
  // Which database the session is in now is the server's to say: a USE
  // inside a string, a quoted name or a comment switches nothing, one inside
  // an executable comment does.
  if (options.database_after && may_switch_database(sql) && !stop_requested(options.stop) &&
      (ran || (!ran.error().connection_lost && !ran.error().cancelled))) {
    FirstCells database;
    if (co_await conn.execute_text("SELECT DATABASE()", &database)) {
      options.database_after->known = true;
      options.database_after->name = std::move(database.value);
    }
  }
  if (!ran) {
    sink.discard();
    // Which statement failed, and what ran before it, in the lines of the
    // whole text.
    const auto starts = mysql_statement_starts(sql, conn.backslash_escapes());
    const std::size_t failed = ran.error().statements_done + 1;
    std::string message = mysql_statement_failure(fmt::format("query failed: {}", ran.error().text), starts, failed);
    if (ran.error().cancelled) {
      QueryFailure cancelled = QueryFailure::cancelled(std::move(message));
      // A procedure's results say nothing of which statement it was.
      const bool counted = std::none_of(starts.begin(), starts.begin() + std::min(failed, starts.size()),
                                        [](const MySqlStatementStart& s) { return s.is_call; });
      if (counted && failed <= starts.size()) {
        cancelled.statement = failed;
        cancelled.statements = starts.size();
      }
      co_return std::unexpected(std::move(cancelled));
    }
    if (ran.error().read_only_refused) co_return std::unexpected(QueryFailure::read_only_refused(std::move(message)));
    if (!ran.error().connection_lost) co_return std::unexpected(QueryFailure::sql(std::move(message)));
    QueryFailure lost = ran.error().never_sent ? QueryFailure::lost_before_sending(std::move(message))
                                               : QueryFailure::connection_lost(std::move(message));
    lost.lexis = lexis;
    co_return std::unexpected(std::move(lost));
  }
  if (rows.answered_only_one() && is_lone_sleep(sql)) {
    sink.discard();
    co_return std::unexpected(QueryFailure::cancelled("query failed: the sleep was interrupted (KILL QUERY)"));
  }
  if (!rows.any_started()) sink.begin_result_set({});
  co_return std::expected<void, QueryFailure>{};
}

asio::awaitable<RunOutcome> run_mysql(std::shared_ptr<MySqlPool> pool, ConnectionRegistry& registry, std::string id,
                                      std::string sql, PooledRunOptions options) {
  co_return co_await run_pooled_text(&run_mysql_text, std::move(pool), registry, std::move(id), std::move(sql),
                                     std::move(options));
}

asio::awaitable<std::expected<void, std::string>> cancel_mysql_session(const MySqlPool& pool,
                                                                       std::uint64_t session_id,
                                                                       std::function<bool()> still_wanted) {
  auto lease = co_await pool.pool().acquire();
  if (!lease) co_return std::unexpected(lease.error().text);
  if (!still_wanted()) co_return std::expected<void, std::string>{};
  auto sent = co_await my(*lease).execute_with_u64("KILL QUERY ?", session_id);
  if (!sent) co_return std::unexpected(sent.error().text);
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrafel::db
