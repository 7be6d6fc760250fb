// MySQL runs on MariaDB: several statements and their result sets, failures
// and their kinds, a killed session, a cancelled statement, and a busy pool.
// What both kinds share is in tests/integration/pooled/runs_test.cpp.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/mysql_fixture.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using ostrafel::testing::RecordedSessions;
using ostrafel::testing::wait_until;

namespace ostrafel::db {
namespace {

using MySqlRuns = MySqlFixture;

// The cases share one table and run in array order on the fixture's pool: the second creates it,
// the third fills it, and the later SELECT, UPDATE and duplicate INSERT rely on those rows. Moving
// or removing a case changes what the ones after it see.
TEST_F(MySqlRuns, EachStatementWithRowsGivesItsOwnResultSet) {
  const std::string table = fmt::format("runs_{}", util::new_uuid_v4().substr(0, 8));
  // A text in which no statement returns rows still answers one set, with neither columns nor
  // rows. Next to a SELECT, as in the INSERT case, the statement without rows adds no set of its
  // own.
  const json empty_set = json::parse(R"([{"columns":[],"rows":[]}])");
  struct Case {
    std::string sql;
    json expected;
  };
  // A failure replaces the whole answer: in the `nowhere` case the row of statement 1 is not in
  // the JSON, and only the error text tells that it ran. The "Statement 2 of 2" prefix appears for
  // a text of several statements; a single one that fails starts at "query failed".
  const Case cases[] = {
      {"SELECT 1 AS a; SELECT 'x' AS b, 2 AS c",
       json::parse(R"([{"columns":["a"],"rows":[[1]]},{"columns":["b","c"],"rows":[["x",2]]}])")},
      {fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, v TEXT)", table), empty_set},
      {fmt::format("INSERT INTO {} VALUES (1, 'one'), (2, NULL); SELECT id, v FROM {} ORDER BY id", table, table),
       json::parse(R"([{"columns":["id","v"],"rows":[[1,"one"],[2,null]]}])")},
      // A query without rows still gives its columns.
      {fmt::format("SELECT id FROM {} WHERE id > 5; SELECT 'only' AS o", table),
       json::parse(R"([{"columns":["id"],"rows":[]},{"columns":["o"],"rows":[["only"]]}])")},
      {fmt::format("UPDATE {} SET v = 'two' WHERE id = 2", table), empty_set},
      {"SELECT 1 AS one FROM DUAL WHERE FALSE", json::parse(R"([{"columns":["one"],"rows":[]}])")},
      {"SELECT 1 AS a; SELECT * FROM nowhere",
       json{{"error", "Statement 2 of 2 failed (statement 1 ran before it): query failed: error returned from "
                      "database: 1146 (42S02): Table 'testdb.nowhere' doesn't exist"},
            {"connection_ok", true}}},
      {fmt::format("INSERT INTO {} VALUES (1, 'again')", table),
       json{{"error", "query failed: error returned from database: 1062 (23000): Duplicate entry '1' for key "
                      "'PRIMARY'"},
            {"connection_ok", true}}},
      {"SELEC 1",
       json{{"error", "query failed: error returned from database: 1064 (42000): You have an error in your SQL "
                      "syntax; check the manual that corresponds to your MariaDB server version for the right syntax "
                      "to use near 'SELEC 1' at line 1"},
            {"connection_ok", true}}},
  };
  // EXPECT rather than ASSERT, so that a mismatch does not skip the remaining cases or the DROP
  // below.
  for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.expected) << c.sql;
  run(fmt::format("DROP TABLE {}", table));
}

TEST_F(MySqlRuns, KilledSessionIsALostConnectionAndTheNextRunWorks) {
  RecordedSessions sessions;
  auto sleeping = start(pool_, "SELECT SLEEP(30)", sessions);
  // The session id must be recorded before `sessions.current()` is dereferenced for the KILL.
  ASSERT_TRUE(recorded_and_sleeping(sessions));
  auto killer = open(profile_, password_);
  ASSERT_TRUE(killer);
  run_on(*killer, fmt::format("KILL {}", *sessions.current()));
  const json failed = sleeping.get();
  // The default is true, so an answer without the key, such as a normal result array's absence of
  // failure, cannot pass as a lost connection.
  EXPECT_EQ(failed.value("connection_ok", true), false) << failed.dump();
  EXPECT_TRUE(failed.value("error", "").starts_with("query failed: error communicating with database: "))
      << failed.dump();
  // A different connection id shows that the pool did not hand out the killed session again.
  EXPECT_NE(scalar("SELECT CONNECTION_ID()"), sessions.all()[0]);
}

TEST_F(MySqlRuns, KillQueryEndsTheStatementOnTheServer) {
  RecordedSessions sessions;
  auto sleeping = start(pool_, "SELECT SLEEP(30) AS slept", sessions);
  ASSERT_TRUE(recorded_and_sleeping(sessions));
  // The sleeping statement occupies its own connection, so the cancel has to travel on another
  // one.
  auto sent = testing::run_sync(asio::make_strand(rt_.executor()), cancel_mysql_session(pool_, *sessions.current()));
  EXPECT_TRUE(sent) << sent.error();
  // The statement ends early, with the server's interruption or, when the
  // kill lands while SLEEP waits, with SLEEP's own answer for an interrupted
  // wait; the connection stays usable.
  const json interrupted{{"error", "query failed: error returned from database: 1317 (70100): Query execution was "
                                   "interrupted"},
                         {"connection_ok", true}};
  const json woken = json::parse(R"([{"columns":["slept"],"rows":[[1]]}])");
  const json answer = sleeping.get();
  EXPECT_TRUE(answer == interrupted || answer == woken) << answer.dump();
  EXPECT_EQ(scalar("SELECT 2"), 2);
}

TEST_F(MySqlRuns, KillQuerySendsTheWhole64BitId) {
  // 4294967301 is 2^32 + 5: cut to 32 bits it would become 5, and the error below would not name
  // the full number.
  auto sent = testing::run_sync(asio::make_strand(rt_.executor()), cancel_mysql_session(pool_, 4294967301ull));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "error returned from database: 1094 (HY000): Unknown thread id: 4294967301");
}

TEST_F(MySqlRuns, ABusyPoolIsNoLostConnection) {
  PoolSettings settings;
  // With a single connection, the sleeping run leaves none for the second, whose 1 s wait ends
  // long before the 30 s sleep.
  settings.max_connections = 1;
  settings.acquire_timeout = 1s;
  auto pool = open(profile_, password_, settings);
  ASSERT_TRUE(pool);
  RecordedSessions sessions;
  auto sleeping = start(*pool, "SELECT SLEEP(30)", sessions);
  // Without this wait, `SELECT 1` could take the only connection first and succeed.
  ASSERT_TRUE(wait_until([&] { return sessions.current().has_value(); }));
  EXPECT_EQ(run_on(*pool, "SELECT 1"), (json{{"error", "query failed: pool timed out while waiting for an open connection"},
                                             {"connection_ok", true}}));
  // Sent through the fixture's pool because the small one has no connection free; otherwise
  // `get()` would wait out the sleep.
  testing::run_sync(asio::make_strand(rt_.executor()), cancel_mysql_session(pool_, *sessions.current()));
  sleeping.get();
}

}  // namespace
}  // namespace ostrafel::db
