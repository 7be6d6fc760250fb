// Stop and USE on MariaDB through the dispatcher keep the user's session:
// the stopped run's connection reads the killed statement's answer and goes
// back to the pool as the server left it, so the next run lands on the same
// connection with its transaction, variables, temporary tables and database;
// where the answer cannot be read in time the connection is closed and the
// next run says so once. A USE target, quoted or not, never makes the id
// unusable. Each Stop case runs ten times; CONNECTION_ID() is the evidence.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/loopback_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

using nlohmann::json;
using namespace std::chrono_literals;

namespace ostrafel::testing {
namespace {

constexpr int kTrials = 10;
constexpr const char* kSessionLost =
    "query failed: the session was lost while it held an open transaction, which the server rolled back; "
    "nothing was run, and the next run starts on a new session";
constexpr const char* kCancelled = "cancelled: query cancelled by user";
constexpr const char* kUnanswered =
    "Stop got no answer from the server in time. The outcome is unknown: the statement may have taken effect; "
    "check before running it again.";

class MySqlStop : public CommandRoad {
 protected:
  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OSTRAFEL_REQUIRE_ENV(host, "MYSQL_HOST");
    OSTRAFEL_REQUIRE_ENV(port, "MYSQL_TCP_PORT");
    OSTRAFEL_REQUIRE_ENV(user, "MYSQL_USER");
    OSTRAFEL_REQUIRE_ENV(password, "MYSQL_PWD");
    OSTRAFEL_REQUIRE_ENV(database, "MYSQL_DB");
    host_ = host;
    port_ = static_cast<std::uint16_t>(std::stoi(port));
    user_ = user;
    password_ = password;
    database_ = database;
    id_ = save("mysql", host_, port_, user_, password_, database_);
    watcher_ = save("mysql", host_, port_, user_, password_, database_);
    suffix_ = util::new_uuid_v4().substr(0, 8);
  }

  bool running(const std::string& sql) {
    return first_cell(watcher_, fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE info = '{}'",
                                            sql)) == 1;
  }

  std::uint64_t session(const std::string& id) {
    const json connection_id = first_cell(id, "SELECT CONNECTION_ID()");
    return connection_id.is_number() ? connection_id.get<std::uint64_t>() : 0;
  }

  std::string long_sleep(int trial) { return fmt::format("SELECT SLEEP(60) AS stop_{}_{}", suffix_, trial); }

  std::string host_, user_, password_, database_, id_, watcher_, suffix_;
  std::uint16_t port_ = 0;
};

TEST_F(MySqlStop, StopKeepsTheSessionOfTheNextRun) {
  const std::string table = fmt::format("stop_{}", suffix_);
  const std::string other = fmt::format("other_{}", suffix_);
  query(id_, fmt::format("CREATE TABLE {} (a INT)", table));
  query(watcher_, fmt::format("CREATE DATABASE {}", other));

  struct Case {
    std::string name;
    std::function<std::vector<std::string>(int trial)> before;  // runs before the stopped sleep
    // Runs after Stop; true when everything the session held is still there.
    std::function<bool(int trial, std::uint64_t session_before)> after;
  };
  const Case cases[] = {
      {"BEGIN, INSERT, sleep, Stop, COMMIT keeps the row",
       [&](int trial) {
         return std::vector<std::string>{"BEGIN", fmt::format("INSERT INTO {} VALUES ({})", table, 2001 + trial)};
       },
       [&](int trial, std::uint64_t before) {
         query(id_, "COMMIT");
         const json seen =
             query(id_, fmt::format("SELECT CONNECTION_ID(), COUNT(*) FROM {} WHERE a = {}", table, 2001 + trial));
         const json expected = json::array({json::array({before, 1})});
         EXPECT_EQ(seen.at("results").at(0).at("rows"), expected);
         return seen.at("results").at(0).at("rows") == expected;
       }},
      {"a user variable",
       [&](int) { return std::vector<std::string>{"SET @kept = 'kept between runs'"}; },
       [&](int, std::uint64_t) {
         const json seen = first_cell(id_, "SELECT @kept");
         EXPECT_EQ(seen, "kept between runs");
         return seen == "kept between runs";
       }},
      {"a temporary table",
       [&](int) {
         return std::vector<std::string>{"CREATE TEMPORARY TABLE kept (a INT)", "INSERT INTO kept VALUES (7)"};
       },
       [&](int, std::uint64_t) {
         const json seen = first_cell(id_, "SELECT a FROM kept");
         EXPECT_EQ(seen, 7);
         query(id_, "DROP TEMPORARY TABLE kept");
         return seen == 7;
       }},
      {"a USE",
       [&](int) { return std::vector<std::string>{fmt::format("USE {}", other)}; },
       [&](int, std::uint64_t) {
         const json seen = first_cell(id_, "SELECT DATABASE()");
         EXPECT_EQ(seen, other);
         query(id_, fmt::format("USE {}", database_));
         return seen == other;
       }},
  };

  for (const Case& c : cases) {
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", c.name, trial));
      const int failed_before = failures();
      for (const std::string& sql : c.before(trial)) query(id_, sql);
      const std::uint64_t before = session(id_);
      const std::string sleep = long_sleep(trial);
      const json stopped = stop_when_running(id_, sleep, [&] { return running(sleep); });
      EXPECT_EQ(stopped, (json{{"ok", false}, {"error", kCancelled}}));
      const std::uint64_t after = session(id_);
      EXPECT_EQ(after, before);
      const bool held = c.after(trial, before);
      if (after == before && held && failures() == failed_before) ++kept;
    }
    report("Stop keeps the session, MariaDB", c.name, kept, kTrials);
    EXPECT_EQ(kept, kTrials) << c.name;
  }
  EXPECT_EQ(first_cell(watcher_, fmt::format("SELECT COUNT(*) FROM {} WHERE a > 2000", table)), kTrials);
  query(watcher_, fmt::format("DROP TABLE {}; DROP DATABASE {}", table, other));
}

// The killed statement's answer never arrives (a proxy stops forwarding the
// server's bytes after the cancel): the connection is closed after the
// settle limit, its open transaction is lost, and the next run says so once.
TEST_F(MySqlStop, AnAnswerThatCannotBeReadClosesTheSessionAndTheNextRunSaysSo) {
  state_.stop_settle_limit = 1000ms;
  const std::string table = fmt::format("stall_{}", suffix_);
  query(watcher_, fmt::format("CREATE TABLE {} (a INT)", table));
  int told_once = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    LoopbackProxy proxy(host_, port_);
    const std::string id = save("mysql", "127.0.0.1", proxy.port(), user_, password_, database_);
    query(id, "BEGIN");
    query(id, fmt::format("INSERT INTO {} VALUES ({})", table, trial));
    const std::uint64_t lost = session(id);
    const std::string sleep = long_sleep(trial);
    auto run = send("execute_query", {{"id", id}, {"sql", sleep}});
    ASSERT_TRUE(wait_until([&] { return running(sleep); }));
    proxy.stall_open_connections();
    EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
    EXPECT_EQ(wait(run), (json{{"ok", false}, {"error", kUnanswered}}));

    const json next = call("execute_query", {{"id", id}, {"sql", "SELECT CONNECTION_ID()"}});
    EXPECT_EQ(next, (json{{"ok", false}, {"error", kSessionLost}}));
    const std::uint64_t renewed = session(id);
    EXPECT_NE(renewed, lost);
    EXPECT_EQ(first_cell(id, fmt::format("SELECT COUNT(*) FROM {} WHERE a = {}", table, trial)), 0);
    EXPECT_EQ(session(id), renewed);
    if (next == json{{"ok", false}, {"error", kSessionLost}} && renewed != lost && failures() == failed_before) ++told_once;
    call("close_connection", {{"id", id}});
  }
  report("Stop with an answer that cannot be read, MariaDB", "session lost, said once", told_once, kTrials);
  EXPECT_EQ(told_once, kTrials);
  query(watcher_, fmt::format("DROP TABLE {}", table));
}

// A connection killed on the server while it holds an open transaction:
// the read-only text is not run again on a new session as if nothing had
// happened; the run says the session was lost, and the next one works.
TEST_F(MySqlStop, ALostSessionWithAnOpenTransactionIsNotRunAgain) {
  const std::string table = fmt::format("lost_{}", suffix_);
  query(watcher_, fmt::format("CREATE TABLE {} (a INT)", table));
  query(id_, "BEGIN");
  query(id_, fmt::format("INSERT INTO {} VALUES (1)", table));
  const std::uint64_t lost = session(id_);
  const std::string sleep = fmt::format("SELECT SLEEP(30) AS lost_{}", suffix_);
  auto run = send("execute_query", {{"id", id_}, {"sql", sleep}});
  ASSERT_TRUE(wait_until([&] { return running(sleep); }));
  query(watcher_, fmt::format("KILL {}", lost));
  EXPECT_EQ(wait(run), (json{{"ok", false}, {"error", kSessionLost}}));
  EXPECT_NE(session(id_), lost);
  EXPECT_EQ(first_cell(id_, fmt::format("SELECT COUNT(*) FROM {}", table)), 0);
  query(watcher_, fmt::format("DROP TABLE {}", table));
}

// A USE in any of its forms switches the id's runs to that database, or fails
// that run alone; afterwards the id works, its schema listing included.
TEST_F(MySqlStop, UseTargetsInEveryFormLeaveTheIdWorking) {
  const std::string plain = fmt::format("use_{}", suffix_);
  const std::string odd = fmt::format("a`b c_{}", suffix_);
  const std::string dropped = fmt::format("gone_{}", suffix_);
  query(watcher_, fmt::format("CREATE DATABASE {}; CREATE DATABASE `a``b c_{}`; CREATE DATABASE {}", plain, suffix_,
                              dropped));
  struct Case {
    std::string name;
    std::string use;                        // the user's run
    std::optional<std::string> error;       // what it answers, when it fails
    std::function<void()> then;             // done between the USE and the checks
    std::optional<std::string> next_error;  // what the run after it answers, once
    std::optional<std::string> database;    // DATABASE() afterwards, where it is known
  };
  const Case cases[] = {
      {"bare", fmt::format("USE {}", plain), std::nullopt, nullptr, std::nullopt, plain},
      {"backticked", fmt::format("USE `{}`;", plain), std::nullopt, nullptr, std::nullopt, plain},
      {"backticks with a doubled backtick and a blank inside", fmt::format("USE `a``b c_{}`", suffix_),
       std::nullopt, nullptr, std::nullopt, odd},
      {"a database that does not exist", fmt::format("USE nosuch_{}", suffix_),
       fmt::format("query failed: error returned from database: 1049 (42000): Unknown database 'nosuch_{}'",
                   suffix_),
       nullptr, std::nullopt, database_},
      {"a database dropped after the USE", fmt::format("USE {}", dropped), std::nullopt,
       [&] { query(watcher_, fmt::format("DROP DATABASE {}", dropped)); },
       fmt::format("query failed: error returned from database: 1049 (42000): Unknown database '{}'", dropped),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    query(id_, fmt::format("USE {}", database_));
    const json used = call("execute_query", {{"id", id_}, {"sql", c.use}});
    if (c.error) {
      EXPECT_EQ(used, (json{{"ok", false}, {"error", *c.error}}));
    } else {
      EXPECT_EQ(used.value("ok", false), true) << used.dump();
    }
    if (c.then) c.then();
    if (c.next_error) {
      EXPECT_EQ(call("execute_query", {{"id", id_}, {"sql", "SELECT 1"}}),
                (json{{"ok", false}, {"error", *c.next_error}}));
    }
    EXPECT_EQ(first_cell(id_, "SELECT 1"), 1);
    if (c.database) EXPECT_EQ(first_cell(id_, "SELECT DATABASE()"), *c.database);
    EXPECT_EQ(call("refresh_schema", {{"id", id_}}).value("ok", false), true);
    EXPECT_EQ(call("open_connection", {{"id", id_}}).value("ok", false), true);
    EXPECT_EQ(call("execute_query_raw", {{"id", id_}, {"sql", "SELECT 2"}}).value("ok", false), true);
  }
  query(watcher_, fmt::format("DROP DATABASE {}; DROP DATABASE `a``b c_{}`", plain, suffix_));
}

}  // namespace
}  // namespace ostrafel::testing
