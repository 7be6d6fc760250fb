// The query, open, schema, cancel and connection-test commands on SQLite
// profiles, through the real dispatcher and store: the whole road from a
// saved profile to rows, the schema cache on an injected clock, and the
// cancellation race.

#include "tests/unit/db/sqlite_fixture.hpp"

#include "src/db/clock.hpp"

using nlohmann::json;
using ostrafel::testing::SqliteFixture;
using ostrafel::testing::wait_until;
using namespace std::chrono_literals;
namespace db = ostrafel::db;

namespace {

constexpr const char* kCancelled = "cancelled: query cancelled by user";
constexpr const char* kNotRun = "not run: stopped while waiting for the previous run on this connection";

// A run stopped while it ran, or before it sent anything.
void expect_stopped(const json& reply) {
  EXPECT_TRUE(reply == (json{{"ok", false}, {"error", kCancelled}}) || reply == (json{{"ok", false}, {"error", kNotRun}}))
      << reply.dump();
}

class QueryCommands : public SqliteFixture {
 protected:
  std::shared_ptr<db::ManualClock> clock = std::make_shared<db::ManualClock>();
  void SetUp() override {
    SqliteFixture::SetUp();
    state_.registry = db::new_connection_registry(clock);
  }

  json run_query(const std::string& id, const std::string& sql) {
    return value_of("execute_query", {{"id", id}, {"sql", sql}});
  }

  std::vector<std::string> table_names(const json& listing) {
    std::vector<std::string> names;
    for (const auto& t : listing) names.push_back(t.at("name").get<std::string>());
    return names;
  }
};

}  // namespace

TEST_F(QueryCommands, SaveOpenRunAndGetRows) {
  const std::string file = make_db("road.db", "CREATE TABLE t (id INTEGER, name TEXT); INSERT INTO t VALUES (1, 'one');");
  const std::string id = save_sqlite("road", file);
  ASSERT_FALSE(id.empty());

  const json listing = value_of("open_connection", {{"id", id}});
  EXPECT_EQ(listing, json::parse(R"([{"schema":"","name":"t","columns":[
      {"name":"id","data_type":"INTEGER","nullable":true},{"name":"name","data_type":"TEXT","nullable":true}]}])"));

  const json reply = run_query(id, "SELECT id, name FROM t");
  ASSERT_EQ(reply.at("results").size(), 1u);
  EXPECT_EQ(reply["results"][0]["columns"], json::parse(R"(["id","name"])"));
  EXPECT_EQ(reply["results"][0]["rows"], json::parse(R"([[1,"one"]])"));
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_EQ(tokens_of(id), 0u);

  const json raw = value_of("execute_query_raw", {{"id", id}, {"sql", "SELECT 2 AS two; SELECT 3 AS three"}});
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[1]["rows"], json::parse("[[3]]"));
  // The text reaches the database unchanged, surrounding white space included.
  EXPECT_EQ(run_query(id, "\n  SELECT 'kept'  \n")["results"][0]["rows"], json::parse(R"([["kept"]])"));

  // The page's catalogue query answers as a run does.
  const json catalogue = value_of("catalogue_query", {{"id", id}, {"sql", "SELECT name FROM sqlite_master"}});
  EXPECT_EQ(catalogue["results"][0]["rows"], json::parse(R"([["t"]])"));
  EXPECT_TRUE(catalogue["error"].is_null());
}

TEST_F(QueryCommands, RefusalsBeforeAnyWork) {
  const std::string id = save_sqlite("refusals", make_db("refusals.db", ""));
  struct Case {
    std::string cmd;
    json args;
    std::string error;
  };
  const Case cases[] = {
      {"execute_query", {{"id", "nobody"}, {"sql", " \t\r\n\u00A0\u3000"}}, "nothing to run"},
      {"execute_query_raw", {{"id", "nobody"}, {"sql", ""}}, "nothing to run"},
      {"execute_query", {{"id", "nobody"}, {"sql", "SELECT 1"}}, "unknown connection id: nobody"},
      {"execute_query_raw", {{"id", "nobody"}, {"sql", "SELECT 1"}}, "unknown connection id: nobody"},
      {"open_connection", {{"id", "nobody"}}, "unknown connection id: nobody"},
      {"refresh_schema", {{"id", "nobody"}}, "unknown connection id: nobody"},
      {"catalogue_query", {{"id", "nobody"}, {"sql", " \n"}}, "nothing to run"},
      {"catalogue_query", {{"id", "nobody"}, {"sql", "SELECT 1"}}, "unknown connection id: nobody"},
      {"catalogue_query", {{"id", id}, {"sql", "SELECT * FROM nowhere"}},
       "query failed: error returned from database: (code: 1) no such table: nowhere"},
      {"execute_query", {{"id", id}, {"sql", "SELECT * FROM nowhere"}},
       "query failed: error returned from database: (code: 1) no such table: nowhere"},
      {"execute_query_raw", {{"id", id}, {"sql", "SELECT * FROM nowhere"}},
       "query failed: error returned from database: (code: 1) no such table: nowhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.cmd, c.args), c.error) << c.cmd << " " << c.args.dump();
  }
  // Stop with nothing running does nothing, on SQLite too.
  EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
  EXPECT_EQ(tokens_of("nobody"), 0u);
  EXPECT_EQ(tokens_of(id), 0u);

  // A profile whose file went away: the open reports it, nothing is kept.
  const std::string gone = save_sqlite("gone", path("gone.db"));
  EXPECT_EQ(error_of("open_connection", {{"id", gone}}),
            "SQLite connect failed: error returned from database: (code: 14) unable to open database file");
  EXPECT_FALSE(state_.registry->has_connection(gone));
}

TEST_F(QueryCommands, SchemaCacheServesListingsUpTo299WholeSeconds) {
  const std::string id = save_sqlite("cache", make_db("cache.db", "CREATE TABLE first (x);"));
  EXPECT_EQ(table_names(value_of("open_connection", {{"id", id}})), std::vector<std::string>{"first"});
  run_query(id, "CREATE TABLE second (y)");

  clock->advance(299s + 900ms);  // 299.9 s: still served
  EXPECT_EQ(table_names(value_of("open_connection", {{"id", id}})), std::vector<std::string>{"first"});
  clock->advance(100ms);  // exactly 300 s: read again
  EXPECT_EQ(table_names(value_of("open_connection", {{"id", id}})), (std::vector<std::string>{"first", "second"}));

  // refresh_schema always reads and restarts the 300 seconds.
  run_query(id, "CREATE TABLE third (z)");
  clock->advance(1s);
  EXPECT_EQ(table_names(value_of("refresh_schema", {{"id", id}})),
            (std::vector<std::string>{"first", "second", "third"}));
  run_query(id, "CREATE TABLE fourth (w)");
  clock->advance(299s);
  EXPECT_EQ(table_names(value_of("open_connection", {{"id", id}})).size(), 3u);

  // The check still runs on a cached listing: when it fails, it is the reply.
  std::filesystem::remove(path("cache.db"));
  value_of("close_connection", {{"id", id}});
  EXPECT_EQ(error_of("open_connection", {{"id", id}}),
            "SQLite connect failed: error returned from database: (code: 14) unable to open database file");
}

// Stop ends a SQLite statement where it stands: one waiting for another
// connection's lock, and one that would never end on its own.
TEST_F(QueryCommands, StopOnSqliteInterruptsTheStatement) {
  const std::string file = make_db("stop.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const std::string id = save_sqlite("stop", file);
  value_of("open_connection", {{"id", id}});
  sqlite3* other = open_own(file);
  // Waiting for the lock: stopped there, or before its turn came.
  exec_own(other, "BEGIN EXCLUSIVE");
  auto waiting = send("execute_query", {{"id", id}, {"sql", "SELECT x FROM t"}});
  ASSERT_TRUE(wait_until([&] { return tokens_of(id) == 1; }));
  EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
  expect_stopped(wait(waiting));
  EXPECT_EQ(tokens_of(id), 0u);
  exec_own(other, "COMMIT");
  // Writing without end (its journal shows it runs): interrupted, and its
  // rows are not there.
  auto writing = send("execute_query",
                      {{"id", id},
                       {"sql", "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) INSERT INTO t "
                               "SELECT n FROM c"}});
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file + "-journal"); }));
  EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
  EXPECT_EQ(wait(writing), (json{{"ok", false}, {"error", kCancelled}}));
  EXPECT_EQ(tokens_of(id), 0u);
  // The connection serves the next run.
  EXPECT_EQ(run_query(id, "SELECT x FROM t")["results"][0]["rows"], json::parse("[[1]]"));
}

TEST_F(QueryCommands, ClosingStopsEveryRunningQueryOfTheId) {
  const std::string file = make_db("close.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const std::string id = save_sqlite("close", file);
  value_of("open_connection", {{"id", id}});
  sqlite3* other = open_own(file);
  exec_own(other, "BEGIN EXCLUSIVE");

  // Two tabs on one profile: the first run holds the one connection (waiting
  // for the lock), the second waits for it to end.
  auto first = send("execute_query", {{"id", id}, {"sql", "SELECT x FROM t"}});
  ASSERT_TRUE(wait_until([&] { return tokens_of(id) == 1; }));
  auto second = send("execute_query", {{"id", id}, {"sql", "SELECT x + 1 FROM t"}});
  ASSERT_TRUE(wait_until([&] { return tokens_of(id) == 2; }));

  value_of("close_connection", {{"id", id}});
  // The first is stopped where it stands: running behind the lock, or (when
  // the close came first) before it sent anything; the second never ran.
  expect_stopped(wait(first));
  EXPECT_EQ(wait(second), (json{{"ok", false}, {"error", kNotRun}}));
  EXPECT_EQ(tokens_of(id), 0u);
  EXPECT_FALSE(state_.registry->has_connection(id));

  // Once the abandoned statement has ended, the profile works again (on a
  // new connection).
  exec_own(other, "COMMIT");
  EXPECT_EQ(run_query(id, "SELECT x FROM t")["results"][0]["rows"], json::parse("[[1]]"));
}

// Closing the connection during a long INSERT interrupts it as Stop does:
// the answer says it was cancelled, and the file holds none of its rows.
TEST_F(QueryCommands, ClosingDuringABigInsertInterruptsIt) {
  const std::string file = make_db("big.db", "CREATE TABLE t (x);");
  const std::string id = save_sqlite("big", file);
  value_of("open_connection", {{"id", id}});
  auto inserting = send("execute_query",
                        {{"id", id},
                         {"sql", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 40000000) "
                                 "INSERT INTO t SELECT x FROM c"}});
  // Writing: its journal is there.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file + "-journal"); }));
  value_of("close_connection", {{"id", id}});
  EXPECT_EQ(wait(inserting), (json{{"ok", false}, {"error", kCancelled}}));
  EXPECT_TRUE(wait_until([&] { return state_.registry->session_line(id)->size() == 0; }));
  sqlite3* other = open_own(file);
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other, "SELECT count(*) FROM t", -1, &count, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(count, 0), 0);
  sqlite3_finalize(count);
}

TEST_F(QueryCommands, OverlappingRunsKeepTheirOwnTokens) {
  const std::string file = make_db("overlap.db", "CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const std::string id = save_sqlite("overlap", file);
  value_of("open_connection", {{"id", id}});
  sqlite3* other = open_own(file);
  exec_own(other, "BEGIN EXCLUSIVE");

  // The first run waits for the lock; it ends (locked out) while the second
  // waits behind it. The second must still be stoppable.
  auto first = send("execute_query", {{"id", id}, {"sql", "SELECT x FROM t"}});
  ASSERT_TRUE(wait_until([&] { return tokens_of(id) == 1; }));
  auto second = send("execute_query", {{"id", id}, {"sql", "SELECT x FROM t"}});
  ASSERT_TRUE(wait_until([&] { return tokens_of(id) == 2; }));
  const json first_reply = wait(first);  // "database is locked" after the busy time-out
  EXPECT_EQ(first_reply.value("error", std::string()),
            "query failed: error returned from database: (code: 5) database is locked");
  EXPECT_EQ(tokens_of(id), 1u);
  // Stop reaches the second, running or about to.
  EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
  // Stopped where it stood: running behind the lock, or (when Stop came as
  // its turn came) before it sent anything.
  expect_stopped(wait(second));
  exec_own(other, "COMMIT");
  // The stopped run goes on until the lock is free: the test ends after it,
  // not with it still holding the run time.
  EXPECT_TRUE(wait_until([&] { return state_.registry->session_line(id)->size() == 0; }));
}

TEST_F(QueryCommands, CancelForAnIdWithoutProfileStopsTheRunsInItsLine) {
  auto line = state_.registry->session_line("ghost");
  auto running = line->join();
  auto waiting = line->join();
  EXPECT_TRUE(value_of("cancel_query", {{"id", "ghost"}}).is_null());
  EXPECT_TRUE(running->stop().fired());
  EXPECT_TRUE(waiting->stop().fired());
  // A run that arrives after Stop is not stopped.
  auto later = line->join();
  EXPECT_TRUE(value_of("cancel_query", {{"id", "nobody"}}).is_null());
  EXPECT_FALSE(later->stop().fired());
}

TEST_F(QueryCommands, ConnectionTestOpensAndForgets) {
  const std::string file = make_db("test.db", "");
  const json ok_req = {{"name", " t "}, {"kind", "sqlite"}, {"host", ""}, {"database", ""}, {"username", ""},
                       {"password", ""}, {"filePath", " " + file + " "}};
  EXPECT_TRUE(value_of("test_connection_params", {{"req", ok_req}}).is_null());
  EXPECT_FALSE(std::filesystem::exists(path("config") + "/ostrafel/connections.json"));

  struct Case {
    json patch;
    std::string error;
  };
  const Case cases[] = {
      {{{"name", "  "}}, "connection name is required"},
      {{{"filePath", " "}}, "database file path is required"},
      {{{"filePath", nullptr}}, "database file path is required"},
      {{{"filePath", path("missing.db")}},
       "SQLite connect failed: error returned from database: (code: 14) unable to open database file"},
      {{{"kind", "postgres"}}, "host is required"},
      // A host name that cannot resolve fails at once, with the kind's own prefix.
      {{{"kind", "sqlserver"}, {"host", "no-such-host.invalid"}, {"password", "x"}},
       "TCP connect to no-such-host.invalid:1433 failed: "},
  };
  for (const auto& c : cases) {
    json req = ok_req;
    req.update(c.patch);
    const std::string error = error_of("test_connection_params", {{"req", req}});
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(c.error)) << error;  // the system's own reason follows
    } else {
      EXPECT_EQ(error, c.error) << c.patch.dump();
    }
  }
}
