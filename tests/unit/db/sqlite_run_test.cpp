// SQLite runs against real database files: cells and their JSON, several
// statements, failures, raw runs, the schema listing, the open settings and
// the single connection's pool.

#include "sqlite_fixture.hpp"

#include "src/db/retry.hpp"
#include "src/db/schema.hpp"
#include "src/db/sqlite/pool.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fstream>

using nlohmann::json;
using ostrafel::testing::SqliteFixture;
namespace db = ostrafel::db;

namespace {

// Runs of one test share the registry, so a second run under the same profile id meets the
// connection the first one opened. Tests that use several files therefore give each profile its
// own id.
class SqliteRun : public SqliteFixture {
 protected:
  std::shared_ptr<db::ConnectionRegistry> registry = db::new_connection_registry();
  // Members are initialised in the order they are declared, and this one reads the registry's
  // clock, so it has to stay below the registry.
  db::DbContext dbctx{runtime_->blocking_pool(), registry->clock()};

  // The reply of a run as the page receives it, or the error text.
  std::expected<json, std::string> query(const ostrafel::store::ConnectionInfo& profile, const std::string& sql) {
    // A failure of the whole run comes back as the unexpected text. The reply has an "error"
    // member of its own besides, which is null after a run that went well.
    auto r = run(db::run_sql_with_retry(profile, sql, registry, dbctx));
    if (!r) return std::unexpected(r.error());
    // Taking the JSON consumes the results; the error is a separate member and can still be read
    // in the same call.
    return json::parse(std::move(r->results).take_response_json(r->error));
  }

  // For texts that give exactly one result set. After a failed run it records the failure and
  // returns JSON null, so the caller's comparison fails too instead of reading a reply that is not
  // there.
  json rows_of(const ostrafel::store::ConnectionInfo& profile, const std::string& sql) {
    auto r = query(profile, sql);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return nullptr;
    EXPECT_EQ(r->at("results").size(), 1u) << sql;
    return r->at("results").at(0).at("rows");
  }
};

}  // namespace

// Covers the storage classes, values that do not fit their column, and expressions. In the last
// query the byte FF is not valid UTF-8, so the cast text arrives as U+FFFD followed by A (41), and
// the NUL made by char(0) stays inside its text.
TEST_F(SqliteRun, CellsFollowTheirStorageClass) {
  // Column affinity decides what is stored. In the last row 42 becomes the text "42" in t and 3.25
  // becomes "3.25" in v, while the BLOB column b converts nothing and keeps the integer 42. A text
  // that is no number, such as 'seven' in an INTEGER column, stays a text. The literal 1e999
  // overflows a double and is stored as infinity.
  const std::string file = make_db("cells.db", R"(
      CREATE TABLE cells (i INTEGER, r REAL, t TEXT, b BLOB, v VARCHAR(10), big BIGINT, d DECIMAL(10,2),
                          f BOOLEAN, dt DATE, n);
      INSERT INTO cells VALUES (9223372036854775807, 1.5, 'text', x'00FF', 'v', -9223372036854775808, 12.5,
                                1, '2024-01-31', 'any');
      INSERT INTO cells VALUES (NULL, 1e999, '', x'', NULL, NULL, NULL, NULL, NULL, NULL);
      INSERT INTO cells VALUES (NULL, -1e999, NULL, 'ab', x'0102', 1.5, 'x', 'yes', 20240131, x'CAFE');
      INSERT INTO cells VALUES ('seven', 'r', 42, 42, 3.25, 'big', x'DD', 2.5, 1.25, 7);
  )");
  const auto profile = sqlite_profile("cells", file);
  // Rows 3 and 4 hold values of another storage class than their column
  // declares: each arrives as what it is, a text in a BLOB column too. The
  // columns that held a blob in any row are the binary ones; ±Inf arrive as
  // the texts JSON has for them.
  const json expected = json::parse(R"([
      [9223372036854775807, 1.5, "text", "0x00FF", "v", -9223372036854775808, 12.5, 1, "2024-01-31", "any"],
      [null, "Infinity", "", "0x", null, null, null, null, null, null],
      [null, "-Infinity", null, "ab", "0x0102", 1.5, "x", "yes", 20240131, "0xCAFE"],
      ["seven", "r", "42", 42, "3.25", "big", "0xDD", 2.5, 1.25, 7]
  ])");
  EXPECT_EQ(rows_of(profile, "SELECT * FROM cells ORDER BY rowid"), expected);
  auto all = query(profile, "SELECT * FROM cells ORDER BY rowid");
  ASSERT_TRUE(all) << all.error();
  // Indexes count from 0: b is 3, v is 4 because of x'0102' in the third row, d is 6 because of
  // x'DD' in the fourth, and n is 9 because of x'CAFE'.
  EXPECT_EQ(all->at("results").at(0).at("binary_columns"), json::parse("[3, 4, 6, 9]"));
  // The text '0x41' looks just like a blob's cell, so binary_columns is what tells the two apart;
  // here it must be empty.
  auto texts = query(profile, "SELECT t, '0x41' AS hexlike, -0.0 AS negative_zero FROM cells WHERE rowid = 1");
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(texts->at("results").at(0).at("binary_columns"), json::array());
  // Expressions have no declared type.
  EXPECT_EQ(rows_of(profile, "SELECT 1, 2.0, 'a', x'01', NULL, CAST(x'FF41' AS TEXT), 'nul' || char(0) || 'x'"),
            json::parse(R"([[1, 2.0, "a", "0x01", null, "\uFFFDA", "nul\u0000x"]])"));
}

// Six statements give three sets: CREATE TABLE and both INSERTs add none, and the sets keep the
// order of the queries.
TEST_F(SqliteRun, EachStatementWithRowsGivesItsOwnResultSet) {
  const auto profile = sqlite_profile("multi", make_db("multi.db", ""));
  auto r = query(profile,
                 "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (1), (2); SELECT x FROM a ORDER BY x;"
                 " SELECT 'y' AS y, 2 AS z; SELECT x FROM a WHERE x > 5; INSERT INTO a VALUES (3);");
  ASSERT_TRUE(r) << r.error();
  const json& sets = r->at("results");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0]["columns"], json::parse(R"(["x"])"));
  EXPECT_EQ(sets[0]["rows"], json::parse("[[1],[2]]"));
  EXPECT_EQ(sets[1]["columns"], json::parse(R"(["y","z"])"));
  EXPECT_EQ(sets[1]["rows"], json::parse(R"([["y",2]])"));
  // The query without rows keeps its columns.
  EXPECT_EQ(sets[2]["columns"], json::parse(R"(["x"])"));
  EXPECT_EQ(sets[2]["rows"], json::array());
  // The sets of one run carry the same duration.
  EXPECT_EQ(sets[0]["duration_ms"], sets[1]["duration_ms"]);
  EXPECT_TRUE(r->at("error").is_null());

  // A query without rows: one result set with its columns and no rows, with every member.
  auto none = query(profile, "INSERT INTO a VALUES (4); SELECT x, x + 1 AS y FROM a WHERE x < 0");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->at("results").size(), 1u);
  const json& empty = none->at("results")[0];
  EXPECT_EQ(empty["columns"], json::parse(R"(["x","y"])"));
  EXPECT_EQ(empty["rows"], json::array());
  EXPECT_EQ(empty["rows_affected"], 1);  // the INSERT's row
  EXPECT_EQ(empty["messages"], json::array());
  // Statements are prepared as they are reached, and cached texts run again.
  EXPECT_EQ(rows_of(profile, "SELECT count(*) FROM a"), json::parse("[[4]]"));
  // The four rows are 1, 2 and 3 from the first run and 4 from the second.
  EXPECT_EQ(rows_of(profile, "SELECT count(*) FROM a"), json::parse("[[4]]"));
}

// The count covers the whole text, not its last statement, and is null when nothing in the text
// inserts, updates or deletes.
TEST_F(SqliteRun, RowsChangedByInsertUpdateAndDeleteAreReported) {
  const auto profile = sqlite_profile("count", make_db("count.db", ""));
  // The trigger writes one log row for each updated row, which would double the count of an UPDATE
  // if it were included.
  ASSERT_TRUE(query(profile, "CREATE TABLE c (n INTEGER); CREATE TABLE log (n INTEGER);"
                             " CREATE TRIGGER t AFTER UPDATE ON c BEGIN INSERT INTO log VALUES (new.n); END;"));
  struct Case {
    std::string sql;
    json rows_affected;
  };
  // The cases build on each other, so their order matters. The first stores 1 to 500; the second
  // raises 101 to 500, which is 400 rows; the third removes 1 to 10. In the last, REPLACE adds one
  // row and n = 50 still matches one, which makes 2. That case also needs table d from the one
  // before it.
  const Case cases[] = {
      {"WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 500) INSERT INTO c SELECT i FROM s",
       500},
      {"UPDATE c SET n = n + 1 WHERE n > 100", 400},  // the trigger's rows are not the statement's
      {"/* note */ DELETE FROM c WHERE n <= 10", 10},
      {"SELECT count(*) FROM c", nullptr},
      {"CREATE TABLE d (x INTEGER)", nullptr},
      {"BEGIN; REPLACE INTO d VALUES (1); UPDATE c SET n = 0 WHERE n = 50; COMMIT", 2},
  };
  for (const auto& c : cases) {
    auto r = query(profile, c.sql);
    ASSERT_TRUE(r) << r.error();
    // Even a text without a query answers with a result set, which is where its count is found.
    EXPECT_EQ(r->at("results").back().at("rows_affected"), c.rows_affected) << c.sql;
  }
}

TEST_F(SqliteRun, AFailingStatementFailsTheRunWithNothingPartial) {
  const auto profile = sqlite_profile("fail", make_db("fail.db", "CREATE TABLE t (x INTEGER PRIMARY KEY);"));
  struct Case {
    std::string sql;
    std::string error;
  };
  // The table is kept between cases: the first one inserts 1 and then fails, and that row is what
  // the INSERT of the second case collides with. The length 19 in the last case is needed because
  // a string built from the bare literal would end at its NUL.
  const Case cases[] = {
      {"INSERT INTO t VALUES (1); SELECT * FROM t; SELECT * FROM missing",
       "query failed: error returned from database: (code: 1) no such table: missing"},
      {"SELECT * FROM t; INSERT INTO t VALUES (1)",
       "query failed: error returned from database: (code: 1555) UNIQUE constraint failed: t.x"},
      {"SELEC 1", "query failed: error returned from database: (code: 1) near \"SELEC\": syntax error"},
      {std::string("SELECT 1;\0 SELECT 2", 19), "query failed: the SQL text contains a NUL character"},
  };
  for (const auto& c : cases) {
    auto r = query(profile, c.sql);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_EQ(r.error(), c.error);
  }
  // What ran before the failing statement stays done.
  EXPECT_EQ(rows_of(profile, "SELECT x FROM t"), json::parse("[[1]]"));
}

// SQLite reads a C string up to its first NUL, so a text that got through would run cut short: the
// first one would become a DELETE without its WHERE. Both ways of running a text must refuse it as
// a whole.
TEST_F(SqliteRun, ATextWithANulIsRefusedBeforeAnyOfItRuns) {
  const auto profile =
      sqlite_profile("nul", make_db("nul.db", "CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (42), (7);"));
  using namespace std::string_literals;
  // The NUL stands after a complete statement, behind two statements that could already have run,
  // and at the very start. The s suffix keeps the full length of each literal.
  const std::string texts[] = {
      "DELETE FROM t\0 WHERE a = 42"s,
      "INSERT INTO t VALUES (1); DELETE FROM t WHERE a = 7; SELECT a\0 FROM t"s,
      "\0DELETE FROM t"s,
  };
  for (const std::string& sql : texts) {
    auto run_error = run(db::run_sql_with_retry(profile, sql, registry, dbctx));
    ASSERT_FALSE(run_error) << sql;
    EXPECT_EQ(run_error.error(), "query failed: the SQL text contains a NUL character");
    auto raw_error = run(db::run_sql_whole(profile, sql, registry, dbctx));
    ASSERT_FALSE(raw_error) << sql;
    EXPECT_EQ(raw_error.error(), "query failed: the SQL text contains a NUL character");
  }
  // Both rows are still there and no 1 was added, so not even the statements ahead of the NUL ran.
  EXPECT_EQ(rows_of(profile, "SELECT a FROM t ORDER BY rowid"), json::parse("[[42], [7]]"));
}

TEST_F(SqliteRun, RawRunsAnswerTheListOfResultSets) {
  const auto profile = sqlite_profile("raw", make_db("raw.db", "CREATE TABLE t (x); INSERT INTO t VALUES (5);"));
  auto list = run(db::run_sql_whole(profile, "SELECT x FROM t; SELECT 6 AS y", registry, dbctx));
  ASSERT_TRUE(list) << list.error();
  // The JSON is the bare array of sets, without the object around it that holds "results" and
  // "error" in the other kind of run.
  const json sets = json::parse(std::move(*list).take_list_json());
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]["rows"], json::parse("[[5]]"));
  EXPECT_EQ(sets[1]["columns"], json::parse(R"(["y"])"));
  // The first SELECT succeeds, yet its rows are not handed over: one failing statement turns the
  // whole answer into an error.
  auto failed = run(db::run_sql_whole(profile, "SELECT x FROM t; SELECT nope FROM t", registry, dbctx));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "query failed: error returned from database: (code: 1) no such column: nope");
}

TEST_F(SqliteRun, SchemaListsTablesAndViewsUnderTheEmptySchema) {
  // The tables are created out of name order to show that the listing sorts them. Neither the
  // index nor sqliteXdata appears in what is expected.
  const auto profile = sqlite_profile("schema", make_db("schema.db", R"(
      CREATE TABLE b_orders (id INTEGER PRIMARY KEY, customer TEXT NOT NULL, total REAL);
      CREATE TABLE a_people (name VARCHAR(20));
      CREATE VIEW c_big AS SELECT id, total FROM b_orders WHERE total > 10;
      CREATE TABLE sqliteXdata (hidden);
      CREATE INDEX i ON b_orders (customer);
  )"));
  auto tables = run(db::load_schema(profile, registry, dbctx));
  ASSERT_TRUE(tables) << tables.error();
  using ostrafel::store::SchemaColumn;
  using ostrafel::store::SchemaTable;
  // The flag is false just for customer, the column declared NOT NULL; id stays true although it
  // is the primary key. The view's columns carry the types of the table columns they select.
  const std::vector<SchemaTable> expected = {
      {"", "a_people", {SchemaColumn{"name", "VARCHAR(20)", true}}},
      {"", "b_orders",
       {SchemaColumn{"id", "INTEGER", true}, SchemaColumn{"customer", "TEXT", false},
        SchemaColumn{"total", "REAL", true}}},
      {"", "c_big", {SchemaColumn{"id", "INTEGER", true}, SchemaColumn{"total", "REAL", true}}},
  };
  EXPECT_EQ(*tables, expected);

  // A database without tables is an empty list, not an error.
  auto empty = run(db::load_schema(sqlite_profile("empty", make_db("empty.db", "")), registry, dbctx));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(SqliteRun, OpeningRefusesBadPathsAndCreatesNothing) {
  const std::string folder = path("folder");
  std::filesystem::create_directory(folder);
  const std::string missing = path("missing.db");
  struct Case {
    std::optional<std::string> file;
    std::string error;
  };
  // A missing, empty or blank path is refused with its own text before SQLite is asked; U+3000
  // counts as blank. The length 6 keeps the NUL inside the name, which would otherwise end after
  // "a".
  const Case cases[] = {
      {std::nullopt, "SQLite database file path is required"},
      {"", "SQLite database file path is required"},
      {" \t\u3000", "SQLite database file path is required"},
      {missing,
       "SQLite connect failed: error returned from database: (code: 14) unable to open database file"},
      {folder, "SQLite connect failed: error returned from database: (code: 14) unable to open database file"},
      {std::string("a\0b.db", 6),
       "SQLite connect failed: error communicating with database: filename passed to SQLite must not contain nul "
       "bytes"},
  };
  for (const auto& c : cases) {
    auto r = query(sqlite_profile("bad", c.file), "SELECT 1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // All cases use the id "bad", so a connection registered by a failed open would be met by the
    // next case.
    EXPECT_FALSE(registry->has_connection("bad"));
  }
  // An open that may create files would have left an empty database here and reported success.
  EXPECT_FALSE(std::filesystem::exists(missing));

  // Surrounding white space is not part of the name; a file that is not a
  // database opens, and its first read says so.
  const std::string junk = path("junk.db");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // file is opened.
  std::ofstream(junk) << "this is not a database at all, just some text long enough to be a header page";
  const auto profile = sqlite_profile("junk", "  " + junk + "\n");
  // SELECT 1 needs no page of the file, so it succeeds; reading sqlite_master needs the header,
  // and that is where code 26 comes from.
  auto first = query(profile, "SELECT 1");
  ASSERT_TRUE(first) << first.error();
  auto read = query(profile, "SELECT * FROM sqlite_master");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "query failed: error returned from database: (code: 26) file is not a database");
}

TEST_F(SqliteRun, ConnectionSettingsAndWhatLivesOnTheConnection) {
  const std::string file = make_db("settings.db", R"(
      PRAGMA foreign_keys = OFF;
      CREATE TABLE parent (id INTEGER PRIMARY KEY);
      CREATE TABLE child (pid INTEGER REFERENCES parent (id));
      INSERT INTO parent VALUES (1);
      INSERT INTO child VALUES (1);
  )");
  const auto profile = sqlite_profile("settings", file);
  // Foreign keys are enforced although the file's maker left them off.
  auto del = query(profile, "DELETE FROM parent");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "query failed: error returned from database: (code: 787) FOREIGN KEY constraint failed");
  // The journal mode stays as the file has it.
  EXPECT_EQ(rows_of(profile, "PRAGMA journal_mode"), json::parse(R"([["delete"]])"));
  // A switch to write-ahead logging would show as a -wal file beside the database.
  EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
  // A temporary table lives on the one connection from run to run.
  ASSERT_TRUE(query(profile, "CREATE TEMP TABLE scratch (x); INSERT INTO scratch VALUES (7)"));
  // SQLite drops temporary tables when their connection closes, so finding the row shows that the
  // second run used the same connection.
  EXPECT_EQ(rows_of(profile, "SELECT x FROM scratch"), json::parse("[[7]]"));

  // ":memory:" and URI names are SQLite's own.
  const auto memory = sqlite_profile("memory", ":memory:");
  // Each connection to ":memory:" has a database of its own, so the table would be gone if the
  // next run opened another one.
  ASSERT_TRUE(query(memory, "CREATE TABLE m (x); INSERT INTO m VALUES (1)"));
  EXPECT_EQ(rows_of(memory, "SELECT x FROM m"), json::parse("[[1]]"));
  const auto read_only = sqlite_profile("ro", "file:" + file + "?mode=ro");
  // Parent 1 is still there because the DELETE above failed.
  EXPECT_EQ(rows_of(read_only, "SELECT id FROM parent"), json::parse("[[1]]"));
  auto write = query(read_only, "INSERT INTO parent VALUES (2)");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), "query failed: error returned from database: (code: 8) attempt to write a readonly database");
}

TEST_F(SqliteRun, ALockHeldElsewhereIsWaitedForThenReported) {
  const std::string file = make_db("locked.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const auto profile = sqlite_profile("locked", file);
  // Opens and registers the connection before the lock is taken, so that the failure below is the
  // statement's and not the open's.
  ASSERT_TRUE(query(profile, "SELECT 1"));
  sqlite3* other = open_own(file);
  // With the file in its rollback journal mode, an exclusive transaction keeps out readers as
  // well, so a plain SELECT is enough to meet the lock.
  exec_own(other, "BEGIN EXCLUSIVE");
  auto r = query(profile, "SELECT x FROM t");  // waits out the busy time-out
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "query failed: error returned from database: (code: 5) database is locked");
  exec_own(other, "COMMIT");
  // The time-out did not spoil the connection: the same profile reads again once the lock is gone.
  EXPECT_EQ(rows_of(profile, "SELECT x FROM t"), json::parse("[[1]]"));
}

TEST_F(SqliteRun, WaitingTooLongForTheBusyConnectionIsNotALostConnection) {
  const std::string file = make_db("busy.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const auto profile = sqlite_profile("busy", file);
  // The pool is made by hand to give it a time-out of 50 ms, which keeps the wait short.
  auto pool = run(db::connect_sqlite(profile, dbctx, db::SqlitePoolOptions{std::chrono::milliseconds(50)}));
  ASSERT_TRUE(pool) << pool.error();
  // The pool has to be stored under the profile's id, or the runs below would open one of their
  // own with the default options. Index 3 picks the SQLite alternative of the variant.
  registry->store_connection("busy", db::DbConnection(std::in_place_index<3>, *pool));

  // Someone else holds the one connection for as long as the test says.
  auto lease = run(db::SqlitePool::acquire(*pool));
  ASSERT_TRUE(lease);
  // The run gives up after the pool's time-out; a read-only text is neither
  // re-run nor reported stale, and the connection stays registered.
  auto second = run(db::run_sql_with_retry(profile, "SELECT x FROM t", registry, dbctx));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "query failed: pool timed out while waiting for an open connection");
  EXPECT_TRUE(registry->has_connection("busy"));
  // Once the connection is given back, the same registered pool answers.
  *lease = db::SqlitePool::Lease();
  auto done = run(db::run_sql_with_retry(profile, "SELECT x FROM t", registry, dbctx));
  ASSERT_TRUE(done) << done.error();
}
