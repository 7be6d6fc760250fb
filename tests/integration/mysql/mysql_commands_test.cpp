// MySQL profiles on MariaDB on the whole road through the dispatcher:
// opening with the schema listing, several statements, Stop from a second
// call, and the lost-connection retry of read-only text.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

using nlohmann::json;
using namespace std::chrono_literals;

namespace ostrafel::testing {
namespace {

class MySqlRoad : public MySqlServerRoad {
 protected:
  // The connection id of the session running `marker`, or 0.
  std::uint64_t session_running(const std::string& marker) {
    const json reply = query(watcher_, fmt::format("SELECT COALESCE(MAX(id), 0) FROM information_schema.processlist "
                                                   "WHERE info = '{}'",
                                                   marker));
    return reply.at("results").at(0).at("rows").at(0).at(0).get<std::uint64_t>();
  }

  // The connection id of another session whose statement holds `marker`, or 0.
  std::uint64_t session_holding(const std::string& marker) {
    const json reply = query(watcher_, fmt::format("SELECT COALESCE(MAX(id), 0) FROM information_schema.processlist "
                                                   "WHERE info LIKE '%{}%' AND id <> CONNECTION_ID()",
                                                   marker));
    return reply.at("results").at(0).at("rows").at(0).at(0).get<std::uint64_t>();
  }
};

TEST_F(MySqlRoad, OpenListsTablesAndViewsOfTheProfilesDatabase) {
  const std::string table = fmt::format("road_{}", util::new_uuid_v4().substr(0, 8));
  query(id_, fmt::format("CREATE TABLE {0} (id INT NOT NULL, name VARCHAR(20)); CREATE VIEW {0}_v AS SELECT name "
                         "FROM {0}",
                         table));
  const json listing = value_of("open_connection", {{"id", id_}});
  json ours = json::array();
  for (const auto& t : listing) {
    EXPECT_EQ(t.at("schema"), server_.database);  // only the profile's database
    if (t.at("name").get<std::string>().starts_with(table)) ours.push_back(t);
  }
  EXPECT_EQ(ours, json::parse(fmt::format(R"([
      {{"schema":"{0}","name":"{1}","columns":[{{"name":"id","data_type":"int","nullable":false}},
                                              {{"name":"name","data_type":"varchar","nullable":true}}]}},
      {{"schema":"{0}","name":"{1}_v","columns":[{{"name":"name","data_type":"varchar","nullable":true}}]}}])",
                                          server_.database, table)));
  query(id_, fmt::format("DROP VIEW {0}_v; DROP TABLE {0}", table));
}

TEST_F(MySqlRoad, TwoStatementsGiveTwoResultSets) {
  const json reply = query(id_, "SELECT 1 AS a; SELECT 'x' AS b, 2 AS c");
  ASSERT_EQ(reply.at("results").size(), 2u);
  EXPECT_EQ(reply["results"][0]["columns"], json::parse(R"(["a"])"));
  EXPECT_EQ(reply["results"][1]["columns"], json::parse(R"(["b","c"])"));
  EXPECT_EQ(reply["results"][1]["rows"], json::parse(R"([["x",2]])"));
  EXPECT_EQ(reply["results"][0]["duration_ms"], reply["results"][1]["duration_ms"]);
}

// The reply says which columns hold bytes: a "0x…" text elsewhere is a text.
TEST_F(MySqlRoad, EachResultSetNamesItsBinaryColumns) {
  const json reply = query(id_,
                           "SELECT X'00FF' AS b, '0x00FF' AS t, CAST('abc' AS BINARY) AS a; "
                           "SELECT 1 AS n, NULL AS z, X'' AS e");
  ASSERT_EQ(reply.at("results").size(), 2u);
  EXPECT_EQ(reply["results"][0]["rows"], json::parse(R"([["0x00FF","0x00FF","0x616263"]])"));
  EXPECT_EQ(reply["results"][0]["binary_columns"], json::parse("[0, 2]"));
  EXPECT_EQ(reply["results"][1]["binary_columns"], json::parse("[2]"));
}

TEST_F(MySqlRoad, StopFromASecondCallKillsTheQueryOnTheServer) {
  const std::string marker = fmt::format("SELECT SLEEP(30) AS stop_{}", util::new_uuid_v4().substr(0, 8));
  auto running = send("execute_query", {{"id", id_}, {"sql", marker}});
  ASSERT_TRUE(wait_until([&] { return session_running(marker) != 0; }));
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(value_of("cancel_query", {{"id", id_}}).is_null());
  EXPECT_EQ(wait(running), (json{{"ok", false}, {"error", "cancelled: query cancelled by user"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);  // well before the 30 s sleep
  ASSERT_TRUE(wait_until([&] { return session_running(marker) == 0; }));
  EXPECT_EQ(query(id_, "SELECT 3").at("results").at(0).at("rows"), json::parse("[[3]]"));
}

TEST_F(MySqlRoad, AKilledSessionReRunsReadOnlyTextOnce) {
  query(id_, "SELECT 1");      // opens the connection
  query(watcher_, "SELECT 1");  // and the watcher's, whose first look must not take the whole sleep
  const std::string marker = fmt::format("SELECT SLEEP(3) AS slept, 7 AS kill_{}", util::new_uuid_v4().substr(0, 8));
  auto running = send("execute_query", {{"id", id_}, {"sql", marker}});
  std::uint64_t first = 0;
  ASSERT_TRUE(wait_until([&] { return (first = session_running(marker)) != 0; }));
  query(watcher_, fmt::format("KILL {}", first));
  const json answer = wait(running);
  ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
  EXPECT_EQ(answer["value"]["results"][0]["rows"], json::parse("[[0,7]]"));
}

TEST_F(MySqlRoad, AKilledSessionUnderAWriteIsNotRunAgain) {
  const std::string table = fmt::format("stale_{}", util::new_uuid_v4().substr(0, 8));
  query(id_, fmt::format("CREATE TABLE {} (v INT)", table));
  const std::string marker = fmt::format("INSERT INTO {} SELECT SLEEP(2)", table);
  auto running = send("execute_query", {{"id", id_}, {"sql", marker}});
  std::uint64_t session = 0;
  ASSERT_TRUE(wait_until([&] { return (session = session_running(marker)) != 0; }));
  query(watcher_, fmt::format("KILL {}", session));
  const json answer = wait(running);
  ASSERT_EQ(answer.value("ok", true), false) << answer.dump();
  const std::string error = answer.value("error", "");
  // The statement had reached the server: what it did is not known here,
  // nor what it left on the session.
  EXPECT_TRUE(error.starts_with("query failed: the session was lost while this text ran, and with it whatever its "
                                "statements set. The outcome is unknown: the statement may have taken effect; check "
                                "before running it again. (was: query failed: error communicating with database: "))
      << error;
  EXPECT_EQ(query(id_, fmt::format("SELECT COUNT(*) FROM {}", table)).at("results").at(0).at("rows"),
            json::parse("[[0]]"));
  query(id_, fmt::format("DROP TABLE {}", table));
}

// A "#" comment whose apostrophe once hid the INSERT from the read-only
// test: the killed run must not be run again, so the row is there once.
TEST_F(MySqlRoad, AKilledScriptWithAHashCommentIsNotRunAgain) {
  const std::string table = fmt::format("hash_{}", util::new_uuid_v4().substr(0, 8));
  query(id_, fmt::format("CREATE TABLE {} (a INT)", table));
  const std::string marker = fmt::format("kill_{}", util::new_uuid_v4().substr(0, 8));
  const std::string script = fmt::format(
      "SELECT * FROM {0} # what's in there\nWHERE a > 0;\nINSERT INTO {0} VALUES (1);\nSELECT SLEEP(3) AS {1};",
      table, marker);
  auto running = send("execute_query", {{"id", id_}, {"sql", script}});
  std::uint64_t session = 0;
  ASSERT_TRUE(wait_until([&] { return (session = session_holding(marker)) != 0; }));
  query(watcher_, fmt::format("KILL {}", session));
  const json answer = wait(running);
  ASSERT_EQ(answer.value("ok", true), false) << answer.dump();
  EXPECT_TRUE(answer.value("error", "").starts_with(
      "query failed: the session was lost while this text ran, and with it whatever its statements set. The outcome "
      "is unknown:"))
      << answer.dump();
  EXPECT_EQ(query(id_, fmt::format("SELECT COUNT(*) FROM {}", table)).at("results").at(0).at("rows"),
            json::parse("[[1]]"));
  query(id_, fmt::format("DROP TABLE {}", table));
}

TEST_F(MySqlRoad, ConsecutiveRunsShareOneSession) {
  expect_runs_share_one_session(id_, watcher_,
                                {"SELECT SLEEP(0.3)", "SET @kept = 'between runs'", "SELECT a, @kept FROM kept",
                                 R"([[7,"between runs"]])"});
}

TEST_F(MySqlRoad, AUseHoldsForTheNextRunsOnEveryConnection) {
  const std::string suffix = util::new_uuid_v4().substr(0, 8);
  const std::string other = fmt::format("use_{}", suffix);
  query(id_, fmt::format("CREATE DATABASE {0}; CREATE TABLE {0}.kept (a INT)", other));
  query(id_, fmt::format("USE {}", other));
  // The run of the id waits for a lock that the watcher holds.
  const std::string lock = fmt::format("busy_{}", suffix);
  query(watcher_, fmt::format("SELECT GET_LOCK('{}', 0)", lock));
  const std::string marker = fmt::format("SELECT GET_LOCK('{}', 60) AS got, DATABASE()", lock);
  auto busy = send("execute_query", {{"id", id_}, {"sql", marker}});
  ASSERT_TRUE(wait_until([&] { return session_holding(lock) != 0; }));
  // The connection of the USE is busy: the id's schema listings take another
  // one, in the database of the USE.
  for (int run = 0; run < 2; ++run) {
    const json listing = value_of("refresh_schema", {{"id", id_}});
    ASSERT_EQ(listing.size(), 1u) << listing.dump();
    EXPECT_EQ(listing.at(0).at("schema"), other);
    EXPECT_EQ(listing.at(0).at("name"), "kept");
  }
  query(watcher_, fmt::format("SELECT RELEASE_LOCK('{}')", lock));
  const json answer = wait(busy);
  EXPECT_EQ(answer.at("value").at("results").at(0).at("rows").at(0), json::array({1, other})) << answer.dump();
  query(id_, fmt::format("DO RELEASE_LOCK('{}')", lock));
  query(id_, fmt::format("USE {}", server_.database));
  query(id_, fmt::format("DROP DATABASE {}", other));
}

// A script that fails part-way names the failing statement and what ran
// before it, with the line of a syntax error in the lines of the whole text;
// an independent profile sees what the statements before it did.
TEST_F(MySqlRoad, AScriptThatFailsPartWayNamesTheStatementAndWhatRanBeforeIt) {
  const std::string table = fmt::format("script_{}", util::new_uuid_v4().substr(0, 8));
  struct Case {
    std::string script;
    std::string starts;  // the failure's text begins so
    std::string ends;    // and ends so
    std::string rows;    // the table afterwards
  };
  const std::string syntax = "query failed: error returned from database: 1064 (42000): You have an error in your SQL "
                             "syntax; check the manual that corresponds to your MariaDB server version for the right "
                             "syntax to use near ";
  const Case cases[] = {
      {fmt::format("UPDATE {0} SET a = 1 WHERE id=1;\nSELEC 1;\nUPDATE {0} SET a = 1 WHERE id=2;", table),
       "Statement 2 of 3 failed (statement 1 ran before it): " + syntax + "'SELEC 1;", "' at line 2",
       "[[1,1],[2,0]]"},
      {fmt::format("UPDATE {0} SET a = 2 WHERE id=1; UPDATE {0} SET a = 2 WHERE id=2;\n\n"
                   "SELECT a\n  FROM {0} WHERE;\nSELECT 1",
                   table),
       "Statement 3 of 4 failed (statements 1 to 2 ran before it): " + syntax, "' at line 4",
       "[[1,2],[2,2]]"},
      {fmt::format("INSERT INTO {0} VALUES (3, 0);\nINSERT INTO {0} VALUES (1, 0)", table),
       "Statement 2 of 2 failed (statement 1 ran before it): query failed: error returned from database: 1062 "
       "(23000): Duplicate entry '1' for key 'PRIMARY'",
       "'PRIMARY'", "[[1,2],[2,2],[3,0]]"},
      {"\n\n  SELEC 1", syntax + "'SELEC 1' at line 3", "' at line 3", "[[1,2],[2,2],[3,0]]"},
  };
  query(id_, fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, a INT); INSERT INTO {} VALUES (1, 0), (2, 0)", table,
                         table));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const std::string error = error_of("execute_query", {{"id", id_}, {"sql", c.script}});
    EXPECT_TRUE(error.starts_with(c.starts)) << error;
    EXPECT_TRUE(error.ends_with(c.ends)) << error;
    EXPECT_EQ(query(watcher_, fmt::format("SELECT id, a FROM {} ORDER BY id", table)).at("results").at(0).at("rows"),
              json::parse(c.rows));
  }
  query(id_, fmt::format("DROP TABLE {}", table));
}

TEST_F(MySqlRoad, AnUpdateReportsTheRowsItChanged) {
  expect_changed_rows_reported(id_, "(SELECT seq AS n FROM seq_1_to_500) AS numbers");
}

}  // namespace
}  // namespace ostrafel::testing
