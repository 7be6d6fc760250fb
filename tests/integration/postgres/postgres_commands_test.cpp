// PostgreSQL profiles on the whole road through the dispatcher: opening with
// the schema listing, queries, the connection test, and Stop from a second
// call.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

using nlohmann::json;
using namespace std::chrono_literals;

namespace ostrafel::testing {
namespace {

// Sends JSON commands through the dispatcher to a real PostgreSQL server and compares the JSON
// that comes back, errors included. Most tests work on the profile id_, while watcher_ is a second
// profile that looks at the server from outside. The Stop tests depend on that view: they send a
// long statement without waiting for its reply, poll pg_stat_activity until the server shows it
// active, and only then send cancel_query. Tests that create schemas, roles or databases drop them
// again at their end.
class PostgresRoad : public PostgresServerRoad {
 protected:
  std::int64_t active_statements(const std::string& sql) {
    // The count goes over watcher_, since a run on id_ would wait behind the statement being
    // watched. The text is pasted between single quotes, so sql must hold none itself. The
    // counting statement is active too, but its own text differs from sql and it does not count
    // itself.
    const json reply = query(watcher_, fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                                   "AND query = '{}'",
                                                   sql));
    return reply.at("results").at(0).at("rows").at(0).at(0).get<std::int64_t>();
  }
};

TEST_F(PostgresRoad, OpenListsTablesAndViewsWithTheirColumns) {
  // Eight hex digits of a fresh UUID keep runs on the same server apart, and the prefix makes the
  // name a valid identifier without quotes.
  const std::string schema = fmt::format("road_{}", util::new_uuid_v4().substr(0, 8));
  for (const std::string& ddl : {fmt::format("CREATE SCHEMA {}", schema),
                                 fmt::format("CREATE TABLE {}.t (id integer NOT NULL, name text)", schema),
                                 fmt::format("CREATE VIEW {}.v AS SELECT name FROM {}.t", schema, schema)}) {
    query(id_, ddl);
  }
  const json listing = value_of("open_connection", {{"id", id_}});
  json ours = json::array();
  // The listing covers the other schemas of the database too, so only the entries of this test's
  // schema are compared.
  for (const auto& table : listing) {
    if (table.at("schema") == schema) ours.push_back(table);
  }
  // Arrays compare in order: t must come before v, and id before name. Doubled braces are fmt's
  // escape for literal ones.
  EXPECT_EQ(ours, json::parse(fmt::format(R"([
      {{"schema":"{0}","name":"t","columns":[{{"name":"id","data_type":"integer","nullable":false}},
                                            {{"name":"name","data_type":"text","nullable":true}}]}},
      {{"schema":"{0}","name":"v","columns":[{{"name":"name","data_type":"text","nullable":true}}]}}])",
                                          schema)));
  query(id_, fmt::format("DROP SCHEMA {} CASCADE", schema));
}

TEST_F(PostgresRoad, QueriesAndTheirFailures) {
  const json reply = query(id_, "SELECT 1 AS one, 'x' AS ex");
  // The duration differs from run to run, so it is copied from the reply into the expected text;
  // the other fields are compared exactly.
  EXPECT_EQ(reply.at("results"), json::parse(R"([{"columns":["one","ex"],"rows":[[1,"x"]],"duration_ms":)" +
                                             std::to_string(reply["results"][0]["duration_ms"].get<std::uint64_t>()) +
                                             R"(,"rows_affected":null,"messages":[],"binary_columns":[]}])"));
  EXPECT_TRUE(reply.at("error").is_null());
  EXPECT_EQ(error_of("execute_query", {{"id", id_}, {"sql", "SELECT * FROM nowhere"}}),
            "query failed: error returned from database: relation \"nowhere\" does not exist");
  // Here the value is the array of result sets itself, without the "results" wrapper that
  // execute_query puts around it.
  EXPECT_EQ(value_of("execute_query_raw", {{"id", id_}, {"sql", "SELECT 2 AS two"}}).at(0).at("rows"),
            json::parse("[[2]]"));
}

// The reply names the columns that hold bytes, and writes the floats and
// numerics that JSON has no number for as their texts; -0 keeps its sign.
TEST_F(PostgresRoad, BinaryColumnsAndValuesThatAreNotFinite) {
  const json reply = query(id_,
                           "SELECT '\\x00ff'::bytea AS b, '0x00FF' AS t, 'NaN'::float8 AS f, '-Infinity'::float4 AS r, "
                           "'Infinity'::numeric AS n, '-0'::float8 AS z, '\\x'::bytea AS e");
  const json& set = reply.at("results").at(0);
  // Comparing the dumped text pins each value as a quoted string. The bytes 00 ff and the plain
  // text 0x00FF look the same here, and an empty bytea is a bare 0x.
  EXPECT_EQ(set.at("rows").dump(), R"([["0x00FF","0x00FF","NaN","-Infinity","Infinity","-0","0x"]])");
  // Positions count from zero: b is 0 and e is 6. Column t at 1 is missing although its text
  // equals that of b, so this list is what tells them apart.
  EXPECT_EQ(set.at("binary_columns"), json::parse("[0, 6]"));
}

TEST_F(PostgresRoad, ConnectionTest) {
  const json request = {{"name", "t"},          {"kind", "postgres"},          {"host", server_.host},
                        {"port", server_.port}, {"database", "postgres"},      {"username", server_.user},
                        {"password", server_.password}};
  EXPECT_TRUE(value_of("test_connection_params", {{"req", request}}).is_null());
  json wrong = request;
  wrong["password"] = "wrong";
  // Only the password differs from the request that succeeded, so the refusal can come from
  // nothing else.
  EXPECT_EQ(error_of("test_connection_params", {{"req", wrong}}),
            fmt::format("PostgreSQL connect failed: error returned from database: password authentication failed for "
                        "user \"{}\"",
                        server_.user));
}

TEST_F(PostgresRoad, StopFromASecondCallCancelsOnTheServer) {
  // Nothing running: nothing is sent, and Stop answers null.
  query(id_, "SELECT 1");
  EXPECT_TRUE(value_of("cancel_query", {{"id", id_}}).is_null());

  const std::string marker = fmt::format("SELECT pg_sleep(30) AS stop_{}", util::new_uuid_v4().substr(0, 8));
  auto running = send("execute_query", {{"id", id_}, {"sql", marker}});
  // Stop must not be sent before the server runs the statement, or there would be nothing there to
  // cancel.
  ASSERT_TRUE(wait_until([&] { return active_statements(marker) == 1; }));
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_TRUE(value_of("cancel_query", {{"id", id_}}).is_null());
  const json answer = wait(running);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 10s);  // well before the 30 s sleep
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(answer, (json{{"ok", false}, {"error", "cancelled: query cancelled by user"}}));
  // The statement ended on the server too, and the profile keeps working.
  ASSERT_TRUE(wait_until([&] { return active_statements(marker) == 0; }));
  EXPECT_EQ(query(id_, "SELECT 3").at("results").at(0).at("rows"), json::parse("[[3]]"));
}

TEST_F(PostgresRoad, StopReachesEveryRunOfTheId) {
  // Two tabs on one profile: the second run waits for the first on the
  // user's session; one Stop cancels the first on the server and ends the
  // second's wait, so that it never reaches the server. A run sent after
  // Stop is not stopped.
  const std::string marker = fmt::format("SELECT pg_sleep(30) AS both_{}", util::new_uuid_v4().substr(0, 8));
  auto first = send("execute_query", {{"id", id_}, {"sql", marker}});
  auto second = send("execute_query", {{"id", id_}, {"sql", marker}});
  // Both runs have the same text, so a count of 1 rather than 2 shows that the second is still
  // held back.
  ASSERT_TRUE(wait_until([&] { return active_statements(marker) == 1; }));
  auto stop = send("cancel_query", {{"id", id_}});
  // Sent without waiting for the reply to Stop, but after it: this order is what keeps the run
  // from being stopped.
  auto after = send("execute_query", {{"id", id_}, {"sql", "SELECT 4"}});
  EXPECT_EQ(wait(stop), (json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(wait(first), (json{{"ok", false}, {"error", "cancelled: query cancelled by user"}}));
  EXPECT_EQ(wait(second),
            (json{{"ok", false}, {"error", "not run: stopped while waiting for the previous run on this connection"}}));
  EXPECT_EQ(wait(after).at("value").at("results").at(0).at("rows"), json::parse("[[4]]"));
  ASSERT_TRUE(wait_until([&] { return active_statements(marker) == 0; }));
}

TEST_F(PostgresRoad, ConsecutiveRunsShareOneSession) {
  // A plain SET lasts as long as its session, so reading the name back in a later run shows that
  // the session was kept.
  expect_runs_share_one_session(id_, watcher_,
                                {"SELECT pg_sleep(0.3)", "SET application_name = 'kept_between_runs'",
                                 "SELECT a, current_setting('application_name') FROM kept",
                                 R"([[7,"kept_between_runs"]])"});
}

TEST_F(PostgresRoad, AnUpdateReportsTheRowsItChanged) {
  expect_changed_rows_reported(id_, "generate_series(1, 500) AS n");
}

// A role that may not cancel: the server refuses the cancel, so Stop says so,
// the statement goes on, and its write is committed.
TEST_F(PostgresRoad, AFailedServerCancelLeavesTheRunGoing) {
  const std::string suffix = util::new_uuid_v4().substr(0, 8);
  const std::string role = "nocancel_" + suffix;
  const std::string database = "nocancel_" + suffix;
  query(watcher_, fmt::format("CREATE ROLE {} LOGIN PASSWORD 'pw'", role));
  query(watcher_, fmt::format("CREATE DATABASE {} OWNER {}", database, role));
  const std::string admin = save("postgres", server_.host, server_.port, server_.user, server_.password, database);
  // Function rights are stored per database, so the REVOKE has to run inside the new one and
  // leaves the others as they were.
  query(admin, "REVOKE EXECUTE ON FUNCTION pg_cancel_backend(integer) FROM PUBLIC");
  const std::string weak = save("postgres", server_.host, server_.port, role, "pw", database);
  query(weak, "CREATE TABLE t (v integer)");

  // pg_sleep in FROM yields one row after two seconds, so a run left to finish inserts exactly one
  // row.
  const std::string marker = "INSERT INTO t SELECT 1 FROM pg_sleep(2)";
  auto running = send("execute_query", {{"id", weak}, {"sql", marker}});
  ASSERT_TRUE(wait_until([&] {
    return query(watcher_, fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '{}'",
                                       marker))
               .at("results").at(0).at("rows").at(0).at(0) == 1;
  }));
  const std::string refused = error_of("cancel_query", {{"id", weak}});
  EXPECT_TRUE(refused.starts_with("cancel failed: ")) << refused;
  EXPECT_NE(refused.find("permission denied"), std::string::npos) << refused;
  const json answer = wait(running);
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  // Read from another session, which sees the row only once it is committed.
  EXPECT_EQ(query(admin, "SELECT count(*) FROM t").at("results").at(0).at("rows"), json::parse("[[1]]"));

  state_.registry->discard_connection(weak);
  state_.registry->discard_connection(admin);
  // Dropped through watcher_, because a session cannot drop the database it is connected to. The
  // role goes last: it cannot be dropped while it owns the database.
  query(watcher_, fmt::format("DROP DATABASE {} WITH (FORCE)", database));
  query(watcher_, fmt::format("DROP ROLE {}", role));
}

}  // namespace
}  // namespace ostrafel::testing
