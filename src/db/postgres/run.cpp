#include "src/db/postgres/run.hpp"

#include "src/db/postgres/cells.hpp"
#include "src/db/postgres/connection.hpp"

#include <asio/this_coro.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace ostrafel::db {

namespace {

constexpr std::uint32_t kInt4Oid = 23;

class PgConnectionFactory final : public ConnectionFactory {
 public:
  explicit PgConnectionFactory(PgConnectSettings settings) : settings_(std::move(settings)) {}

  asio::awaitable<std::expected<std::unique_ptr<PooledConnection>, ConnectFailure>> open() override {
    auto opened = co_await PgConnection::open(settings_);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    co_return std::unique_ptr<PooledConnection>(std::move(*opened));
  }

 private:
  PgConnectSettings settings_;
};

PgConnection& pg(const PoolLease& lease) { return static_cast<PgConnection&>(lease.connection()); }

// Keeps the cells of every row as text (for the catalogue and setting
// look-ups, whose answers do not depend on the session's settings).
class RowsAsText final : public PgRowHandler {
 public:
  void on_row(const PGresult* row) override {
    std::vector<std::optional<std::string>>& cells = rows.emplace_back();
    for (int i = 0; i < PQnfields(row); ++i) {
      if (PQgetisnull(row, 0, i)) {
        cells.emplace_back();
      } else {
        cells.emplace_back(std::string(PQgetvalue(row, 0, i), static_cast<std::size_t>(PQgetlength(row, 0, i))));
      }
    }
  }
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// "{23,25}": the OIDs of an oid[] in the text form.
bool parse_oid_list(std::string_view text, std::vector<std::uint32_t>& out) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  text = text.substr(1, text.size() - 2);
  while (!text.empty()) {
    const std::size_t comma = std::min(text.find(','), text.size());
    const auto oid = parse_number<std::uint32_t>(text.substr(0, comma));
    if (!oid) return false;
    out.push_back(*oid);
    text.remove_prefix(std::min(comma + 1, text.size()));
  }
  return true;
}

// Learns the types the catalogue does not know yet from the database's own
// catalogue: enums are their label, domains their base type, arrays and
// ranges their element's and subtype's, row types and composites their
// fields'; every other type (and a type that
// is not there any more) keeps the server's text form.
asio::awaitable<std::expected<void, PgStatementError>> learn_types(PgConnection& conn,
                                                                   const std::vector<std::uint32_t>& oids) {
  constexpr std::uint32_t kOidArrayOid = 1028;
  std::string list = "{";
  for (const auto oid : oids) list += fmt::format("{}{}", list.size() > 1 ? "," : "", oid);
  list += "}";
  const bool has_multiranges = conn.server_version() >= 140000;
  const std::string sql = fmt::format(
      "SELECT t.oid, t.typtype, t.typcategory, t.typelem, t.typbasetype, t.typlen, t.typname, "
      "COALESCE(r.rngsubtype, {}, 0), CASE WHEN t.typtype = 'c' THEN ARRAY(SELECT a.atttypid "
      "FROM pg_catalog.pg_attribute a WHERE a.attrelid = t.typrelid AND a.attnum > 0 AND NOT a.attisdropped "
      "ORDER BY a.attnum) END FROM pg_catalog.pg_type t "
      "LEFT JOIN pg_catalog.pg_range r ON r.rngtypid = t.oid {} WHERE t.oid = ANY ($1)",
      has_multiranges ? "m.rngsubtype" : "0",
      has_multiranges ? "LEFT JOIN pg_catalog.pg_range m ON m.rngmultitypid = t.oid" : "");
  const PgParam param{kOidArrayOid, list};
  const std::span<const PgParam> params(&param, 1);
  RowsAsText answer;
  if (auto asked = co_await conn.execute(sql, params, &answer); !asked) co_return asked;
  std::vector<std::uint32_t> found;
  for (const auto& row : answer.rows) {
    if (row.size() != 9 || !row[0] || !row[1] || !row[2] || !row[3] || !row[4] || !row[5] || !row[6] || !row[7]) {
      continue;
    }
    const auto oid = parse_number<std::uint32_t>(*row[0]);
    const auto element = parse_number<std::uint32_t>(*row[3]);
    const auto base = parse_number<std::uint32_t>(*row[4]);
    const auto length = parse_number<int>(*row[5]);
    const auto subtype = parse_number<std::uint32_t>(*row[7]);
    if (!oid || !element || !base || !length || !subtype) continue;
    const std::string_view kind = *row[1];
    PgType type;
    std::vector<std::uint32_t> fields;
    if (kind == "c" && row[8] && parse_oid_list(*row[8], fields)) {
      type = PgType{PgReading::record};
    } else if (kind == "e" || (kind == "b" && *row[6] == "citext")) {
      type = PgType{PgReading::text};
    } else if (kind == "d") {
      type = PgType{PgReading::domain, *base};
    } else if (kind == "r" && *subtype != 0) {
      type = PgType{PgReading::range, *subtype};
    } else if (kind == "m" && *subtype != 0) {
      type = PgType{PgReading::multirange, *subtype};
    } else if (kind == "b" && *row[2] == "A" && *element != 0 && *length == -1) {
      type = PgType{PgReading::array, *element};
    }
    conn.types().learn(*oid, type, std::move(fields));
    found.push_back(*oid);
  }
  for (const auto oid : oids) {
    if (std::find(found.begin(), found.end(), oid) == found.end()) conn.types().learn(oid, PgType{});
  }
  co_return std::expected<void, PgStatementError>{};
}

// A failure of a look-up that must end the run: Stop, or a lost connection.
// Any other leaves the types unknown (their columns then come as text).
bool ends_the_run(const PgStatementError& e) { return e.cancelled || e.connection_lost; }

// Streams the rows of one described statement into a sink, converting each
// cell. The rows come in the binary format when every column's type has a
// binary reading, so that what the session has SET cannot change them.
class PgRowsToSink final : public PgDescribedRowHandler {
 public:
  PgRowsToSink(ResultSetSink& sink, const RunStop* stop) : sink_(sink), writer_(sink.writer()), stop_(stop) {}

  asio::awaitable<PgDescribedFormat> on_description(const PGresult* description, PgConnection& conn) override {
    // Stop between the statement's description and its run: it never runs.
    if (stop_requested(stop_)) {
      co_return PgDescribedFormat{.failure = PgStatementError{"the statement was stopped before it ran", false, true}};
    }
    const int fields = PQnfields(description);
    if (fields == 0) co_return PgDescribedFormat{};
    PgTypeCatalogue& types = conn.types();
    std::vector<std::uint32_t> oids;
    for (int i = 0; i < fields; ++i) oids.push_back(PQftype(description, i));
    const auto all_binary = [&] {
      return std::all_of(oids.begin(), oids.end(), [&](std::uint32_t oid) { return types.reads_binary(oid); });
    };
    if (!asked_) {
      // Look-ups run once, before the statement is prepared again.
      asked_ = true;
      bool looked_up = false;
      for (int round = 0; round < 4; ++round) {
        std::vector<std::uint32_t> unknown;
        for (const auto oid : oids) types.add_unknown(oid, unknown);
        if (unknown.empty()) break;
        looked_up = true;
        auto learned = co_await learn_types(conn, unknown);
        if (!learned && ends_the_run(learned.error())) co_return PgDescribedFormat{.failure = learned.error()};
        if (!learned) break;
      }
      const bool binary = all_binary();
      const bool with_text_floats = !binary && std::any_of(oids.begin(), oids.end(), [&](std::uint32_t oid) {
                                      const PgReading r = types.resolve(oid).reading;
                                      return r == PgReading::float4 || r == PgReading::float8;
                                    });
      if (with_text_floats) {
        looked_up = true;
        if (auto failure = co_await read_settings(conn)) co_return PgDescribedFormat{.failure = std::move(failure)};
      }
      if (looked_up) co_return PgDescribedFormat{true, 0};
    }
    started_ = true;
    std::vector<std::string_view> names;
    names.reserve(static_cast<std::size_t>(fields));
    columns_.clear();
    columns_.reserve(static_cast<std::size_t>(fields));
    binary_ = all_binary();
    row_cells_.assign(static_cast<std::size_t>(fields), PgRowCell{});
    for (int i = 0; i < fields; ++i) {
      names.emplace_back(PQfname(description, i));
      columns_.push_back(postgres_column(types.resolve(oids[static_cast<std::size_t>(i)])));
    }
    in_place_ = postgres_in_place_rows(columns_);
    context_.types = &types;
    forms_.iso_dates = conn.reported_setting("DateStyle").starts_with("ISO");
    sink_.begin_result_set(names);
    co_return PgDescribedFormat{false, binary_ ? 1 : 0};
  }

  void on_row(const PGresult* row) override {
    const int fields = PQnfields(row);
    if (!started_ || fields != static_cast<int>(columns_.size())) return;
    if (binary_ && writer_) {
      // Most rows are made whole in their place; the others cell by cell.
      if (postgres_binary_row_in_place(row, columns_, in_place_, *writer_, row_cells_, scratch_)) return;
    }
    CellSink& cells = sink_.begin_row(static_cast<std::size_t>(fields));
    if (binary_) {
      postgres_binary_row_to_json(row, columns_, context_, writer_, cells, scratch_);
    } else {
      for (int i = 0; i < fields; ++i) {
        const std::optional<std::string_view> value = pg_row_cell(row, i);
        if (!value) {
          cells.null();
          continue;
        }
        postgres_cell_to_json(columns_[static_cast<std::size_t>(i)].type.reading, *value, cells, scratch_, forms_);
      }
    }
    sink_.end_row();
  }

  // INSERT, UPDATE, DELETE and MERGE report the rows they changed.
  void on_done(const PGresult* done) override {
    const std::string_view tag = PQcmdStatus(const_cast<PGresult*>(done));
    rolled_back_ = tag == "ROLLBACK";
    if (!(tag.starts_with("INSERT ") || tag.starts_with("UPDATE ") || tag.starts_with("DELETE ") ||
          tag.starts_with("MERGE "))) {
      return;
    }
    if (const auto count = parse_number<std::uint64_t>(PQcmdTuples(const_cast<PGresult*>(done)))) {
      sink_.rows_changed(*count);
    }
  }

  bool started() const { return started_; }
  // The statement's command tag was ROLLBACK.
  bool rolled_back() const { return rolled_back_; }

 private:
  // Whether the session's floats are written with every digit. Not reported
  // by the server as it changes, so asked for.
  asio::awaitable<std::optional<PgStatementError>> read_settings(PgConnection& conn) {
    RowsAsText answer;
    const auto asked = co_await conn.execute(
        "SELECT pg_catalog.current_setting('extra_float_digits')",
        {}, &answer);
    forms_.exact_floats = false;
    if (!asked && ends_the_run(asked.error())) co_return asked.error();
    if (!asked || answer.rows.size() != 1 || answer.rows[0].size() != 1) co_return std::nullopt;
    const auto& row = answer.rows[0];
    if (const auto digits = row[0] ? parse_number<int>(*row[0]) : std::nullopt) forms_.exact_floats = *digits > 0;
    co_return std::nullopt;
  }

  ResultSetSink& sink_;
  ResultWriter* writer_;  // where sink_ writes its cells, when it says
  const RunStop* stop_;
  bool rolled_back_ = false;
  bool started_ = false;
  bool asked_ = false;
  bool binary_ = false;
  std::vector<PgColumn> columns_;
  std::vector<PgRowCell> row_cells_;  // a row's cells as read, one for each column
  PgInPlaceRows in_place_;
  PgCellContext context_;
  PgTextForms forms_;
  std::string scratch_;
};

// Keeps the first cell of the first row.
class FirstCell final : public PgRowHandler {
 public:
  void on_row(const PGresult* row) override {
    if (value || PQnfields(row) < 1 || PQgetisnull(row, 0, 0)) return;
    value = std::string(PQgetvalue(row, 0, 0), static_cast<std::size_t>(PQgetlength(row, 0, 0)));
  }
  std::optional<std::string> value;
};

// A COMMIT (or PREPARE TRANSACTION) of a transaction that can no longer
// commit (a statement in it failed or was cancelled): the server ends it with
// ROLLBACK instead, and no error.
constexpr std::string_view kCommitRolledBackText =
    "query failed: the server rolled the transaction back instead of committing it (a statement in the "
    "transaction had failed or was cancelled)";
constexpr std::string_view kPrepareRolledBackText =
    "query failed: the server rolled the transaction back instead of preparing it (a statement in the "
    "transaction had failed or was cancelled)";

// How a statement may end the session's transaction other than by rolling
// it back.
enum class TransactionEnd { none, commit, prepare };

// By the statement's first words, past white space and comments: COMMIT or
// END, or PREPARE TRANSACTION (what PostgreSQL answers with ROLLBACK when the
// transaction cannot commit).
TransactionEnd transaction_end_of(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      i = std::min(sql.find('\n', i), sql.size());
    } else if (sql.substr(i, 2) == "/*") {
      // PostgreSQL's block comments nest.
      int depth = 0;
      while (i < sql.size()) {
        if (sql.substr(i, 2) == "/*") {
          ++depth;
          i += 2;
        } else if (sql.substr(i, 2) == "*/") {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
    } else {
      break;
    }
  }
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto word_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < sql.size() && is_letter(sql[end])) ++end;
    return sql.substr(at, end - at);
  };
  const auto is = [](std::string_view word, std::string_view w) {
    return word.size() == w.size() && std::equal(word.begin(), word.end(), w.begin(), [](char a, char b) {
             return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
  };
  const std::string_view first = word_at(i);
  if (is(first, "COMMIT") || is(first, "END")) return TransactionEnd::commit;
  if (!is(first, "PREPARE")) return TransactionEnd::none;
  std::size_t next = i + first.size();
  while (next < sql.size() && (sql[next] == ' ' || sql[next] == '\t' || sql[next] == '\n' || sql[next] == '\r')) ++next;
  return is(word_at(next), "TRANSACTION") ? TransactionEnd::prepare : TransactionEnd::none;
}

// What the session holds that a new session would not, as the server's own
// catalogue shows it: settings made in the session (beside the two the
// connection fixes), temporary tables, prepared statements, open cursors,
// LISTEN registrations and advisory locks. The open transaction is the
// connection's to say. None when the question failed.
asio::awaitable<std::optional<SessionState>> session_held(PgConnection& conn) {
  static constexpr std::string_view kQuestion =
      "SELECT EXISTS (SELECT FROM pg_catalog.pg_settings WHERE source = 'session' AND name <> 'client_encoding' "
      "AND NOT (name = 'DateStyle' AND setting = 'ISO, MDY') AND NOT (name = 'TimeZone' AND setting = 'UTC')), "
      "EXISTS (SELECT FROM pg_catalog.pg_class WHERE relnamespace = pg_catalog.pg_my_temp_schema()), "
      "EXISTS (SELECT FROM pg_catalog.pg_prepared_statements), "
      "EXISTS (SELECT FROM pg_catalog.pg_cursors WHERE name <> ''), "
      "EXISTS (SELECT FROM pg_catalog.pg_listening_channels()), "
      "EXISTS (SELECT FROM pg_catalog.pg_locks WHERE pid = pg_catalog.pg_backend_pid() AND locktype = 'advisory')";
  RowsAsText answer;
  auto asked = co_await conn.execute(kQuestion, {}, &answer);
  if (!asked || answer.rows.size() != 1 || answer.rows[0].size() != 6) co_return std::nullopt;
  static constexpr std::array<SessionState::Bit, 6> kBits = {
      SessionState::settings, SessionState::temporary_tables, SessionState::prepared,
      SessionState::cursors,  SessionState::listening,        SessionState::locks};
  SessionState held;
  for (std::size_t i = 0; i < kBits.size(); ++i) {
    const auto& cell = answer.rows[0][i];
    if (!cell || (*cell != "t" && *cell != "f")) co_return std::nullopt;
    if (*cell == "t") held.add(kBits[i]);
  }
  co_return held;
}

// How the session reads quotes and backslashes, as the server reports it.
SessionLexis session_lexis(const PgConnection& conn) {
  SessionLexis lexis;
  const std::string_view conforming = conn.reported_setting("standard_conforming_strings");
  if (conforming == "on" || conforming == "off") lexis.standard_conforming_strings = conforming == "on";
  return lexis;
}

QueryFailure statement_failure(const PgStatementError& e, const PgConnection& conn) {
  std::string message = fmt::format("query failed: {}", e.text);
  if (e.cancelled) return QueryFailure::cancelled(std::move(message));
  if (e.read_only_refused) return QueryFailure::read_only_refused(std::move(message));
  if (!e.connection_lost) return QueryFailure::sql(std::move(message));
  QueryFailure failure = e.never_ran ? QueryFailure::lost_before_sending(std::move(message))
                                     : QueryFailure::connection_lost(std::move(message));
  failure.lexis = session_lexis(conn);
  return failure;
}

}  // namespace

asio::awaitable<std::expected<PostgresPool, std::string>> open_postgres_pool(const PooledProfile& profile,
                                                                             std::string password,
                                                                             PoolSettings settings) {
  auto factory = std::make_unique<PgConnectionFactory>(
      pg_connect_settings(profile.host, profile.port, profile.username, std::move(password), profile.database));
  auto pool = co_await open_pool_with_first_connection(std::move(factory), std::move(settings), "PostgreSQL");
  if (!pool) co_return std::unexpected(std::move(pool.error()));
  co_return PostgresPool(std::move(*pool));
}

asio::awaitable<std::expected<void, QueryFailure>> run_postgres_text(const PostgresPool& pool, std::string_view sql,
                                                                     ResultSetSink& sink, SessionRecorder& sessions,
                                                                     const PooledRunOptions& options) {
  auto lease = co_await pool.pool().acquire(options.purpose);
  if (!lease) co_return std::unexpected(pooled_run_failure(lease.error()));
  const HoldingLease holding(options.stop);
  PgConnection& conn = pg(*lease);
  if (auto interrupted = pooled_run_interrupted(options)) co_return std::unexpected(std::move(*interrupted));

  // A failed transaction refuses the question; the backend's id is the one
  // the server gave when the connection started.
  FirstCell pid_cell;
  if (conn.in_failed_transaction()) {
    pid_cell.value = std::to_string(conn.client_backend_pid());
  } else {
    auto pid = co_await conn.execute("SELECT pg_backend_pid()", {}, &pid_cell);
    if (!pid) {
      // Lost before the user's text was sent: nothing of it ran.
      std::string message = fmt::format("query failed: {}", pid.error().text);
      if (!pid.error().connection_lost) co_return std::unexpected(QueryFailure::sql(std::move(message)));
      QueryFailure lost = QueryFailure::lost_before_sending(std::move(message));
      lost.lexis = session_lexis(conn);
      co_return std::unexpected(std::move(lost));
    }
  }
  const auto backend_pid = pid_cell.value ? parse_number<std::int32_t>(*pid_cell.value) : std::nullopt;
  if (!backend_pid) {
    co_return std::unexpected(
        QueryFailure::sql("query failed: encountered unexpected or invalid data: no backend process id"));
  }
  if (stop_requested(options.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());

  // Text reaches the page as UTF-8 only: a session that SET another client
  // encoding gets UTF-8 back (the encoding of the transport, which changes
  // no value the statement computes).
  if (conn.reported_setting("client_encoding") != "UTF8" && !conn.in_failed_transaction()) {
    (void)co_await conn.execute("SET client_encoding = 'UTF8'", {}, nullptr);
  }

  if (stop_requested(options.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());

  PgRowsToSink rows(sink, options.stop);
  const SessionState held_before = lease->user_state();
  const bool ask_server = note_user_statement(*lease, sql, store::DbKind::Postgres, session_lexis(conn), options);
  const TransactionEnd ends = transaction_end_of(sql);
  // A text run again after its answer was lost runs where the server
  // refuses any write.
  if (options.read_only_retry) {
    auto begun = co_await conn.execute("BEGIN READ ONLY", {}, nullptr);
    if (!begun) co_return std::unexpected(statement_failure(begun.error(), conn));
  }
  if (stop_requested(options.stop)) co_return std::unexpected(QueryFailure::cancelled_by_user());
  // Recorded for the user's statement alone, so that Stop's cancel can reach
  // nothing else; once it has ended, no cancel is left on its way.
  sessions.record(static_cast<std::uint64_t>(static_cast<std::int64_t>(*backend_pid)));
  // A run abandoned mid-statement (its frame destroyed) leaves no record.
  ForgetSession forget(sessions);
  auto ran = co_await conn.execute_described(sql, rows, ends != TransactionEnd::none);
  // A text that never reached the server set nothing.
  if (!ran && ran.error().never_ran) lease->replace_user_state(held_before);
  co_await settle_statement(sessions, *lease, options);
  if (!*lease) {
    // Closed: Stop's cancel never answered.
    if (!ran) co_return std::unexpected(QueryFailure::connection_lost(stop_unanswered_text()));
    if (!rows.started()) sink.begin_result_set({});
    co_return std::expected<void, QueryFailure>{};
  }
  if (options.read_only_retry && conn.reusable()) {
    const std::string_view end = ran ? "COMMIT" : "ROLLBACK";
    auto ended = co_await conn.execute(end, {}, nullptr);
    if (ran && !ended) ran = std::unexpected(std::move(ended.error()));
  }
  // What the session holds now, as the server says; not asked inside a
  // failed transaction (it refuses every question) or after Stop (the run
  // sends nothing more).
  if (ask_server && conn.reusable() && !conn.in_failed_transaction() && !stop_requested(options.stop)) {
    if (const auto held = co_await session_held(conn)) lease->replace_user_state(*held);
  }
  if (!ran) {
    sink.discard();
    co_return std::unexpected(statement_failure(ran.error(), conn));
  }
  if (rows.rolled_back() && ends != TransactionEnd::none) {
    sink.discard();
    co_return std::unexpected(QueryFailure::sql(
        std::string(ends == TransactionEnd::prepare ? kPrepareRolledBackText : kCommitRolledBackText)));
  }
  if (!rows.started()) sink.begin_result_set({});
  co_return std::expected<void, QueryFailure>{};
}

asio::awaitable<RunOutcome> run_postgres(std::shared_ptr<PostgresPool> pool, ConnectionRegistry& registry,
                                         std::string id, std::string sql, PooledRunOptions options) {
  co_return co_await run_pooled_text(&run_postgres_text, std::move(pool), registry, std::move(id), std::move(sql),
                                     std::move(options));
}

asio::awaitable<std::expected<void, std::string>> cancel_postgres_session(const PostgresPool& pool,
                                                                          std::uint64_t session_id,
                                                                          std::function<bool()> still_wanted) {
  auto lease = co_await pool.pool().acquire();
  if (!lease) co_return std::unexpected(lease.error().text);
  if (!still_wanted()) co_return std::expected<void, std::string>{};
  const auto low_bits = static_cast<std::int32_t>(static_cast<std::uint32_t>(session_id & 0xFFFF'FFFFu));
  const PgParam pid{kInt4Oid, std::to_string(low_bits)};
  const std::span<const PgParam> params(&pid, 1);
  FirstCell answer;
  auto sent = co_await pg(*lease).execute("SELECT pg_cancel_backend($1)", params, &answer);
  if (!sent) co_return std::unexpected(sent.error().text);
  if (!answer.value || (*answer.value != "t" && *answer.value != "f")) {
    co_return std::unexpected(std::string("encountered unexpected or invalid data: no boolean answer"));
  }
  co_return std::expected<void, std::string>{};
}

}  // namespace ostrafel::db
