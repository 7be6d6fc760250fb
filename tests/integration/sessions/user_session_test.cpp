// One user session per connection id, through the dispatcher, on PostgreSQL
// and MariaDB servers of the suite's own (so that it may restart them): the
// user's runs on an id are served one at a time, in the order they arrived,
// by one server session; Stop answers what the server did; a session that
// held what the user set is never replaced without a word, and the pool
// keeps one inside a transaction past its idle time-out and lifetime.
// The evidence is the server's own session id and
// what a client of another profile reads from the table.

#include "src/db/postgres/run.hpp"
#include "src/db/mysql/run.hpp"
#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/command_output.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

namespace ostrafel::testing {
namespace {

// Each case runs once; OSTRAFEL_TRIALS runs each that many times.
const int kTrials = [] {
  const char* set = std::getenv("OSTRAFEL_TRIALS");
  const int n = set ? std::atoi(set) : 1;
  return n > 0 ? n : 1;
}();
constexpr const char* kCancelled = "cancelled: query cancelled by user";

// A server of the suite's own, started by tests/integration/sessions/own-server.
class OwnServer {
 public:
  explicit OwnServer(std::string kind) : kind_(std::move(kind)) {
    std::string pattern = "/tmp/ostrafel-own.XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    ::chmod(pattern.c_str(), 0755);
    dir_ = pattern;
    port_ = static_cast<std::uint16_t>(std::stoi(script("start")));
  }
  ~OwnServer() {
    script("stop");
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  std::uint16_t port() const { return port_; }
  void restart() { script("restart"); }

 private:
  std::string script(const std::string& verb) const {
    const std::string command =
        fmt::format("{}/tests/integration/sessions/own-server {} {} {}", OSTRAFEL_SOURCE_DIR, verb, kind_, dir_);
    return command_output(command);
  }

  std::string kind_;
  std::string dir_;
  std::uint16_t port_ = 0;
};

// A state the user sets, which a server restart takes away.
struct StateCase {
  std::string name;
  std::string set;    // the statement that sets it
  std::string held;   // how the session-lost text names it
  std::string check;  // answers `fresh` on a session that does not have it
  json fresh;         // null: the check need only succeed
};

// What differs between the two kinds; everything else is one table of cases.
struct Kind {
  std::string profile_kind;  // "postgres" or "mysql"
  std::string server;        // own-server's kind
  std::string database;
  std::string session_id;                                      // the server's id of the session
  std::function<std::string(const std::string&)> long_sleep;   // a sleep that only Stop ends, by its alias
  std::function<std::string(std::uint64_t, const std::string&)> running;  // 1 while the session runs the text
  std::string first_of_two;   // session id, then the server's clock after a short wait
  std::string second_of_two;  // session id, then the server's clock as the statement started
  std::string commit_after_stop;  // the COMMIT's answer after a stopped statement in the transaction
  std::vector<StateCase> states;
};

std::string lost_text(const std::string& held) {
  return fmt::format(
      "not run: the session was lost, and with it {}; nothing of this text was sent, and the next run starts on a "
      "new session",
      held);
}

Kind postgres_kind() {
  return Kind{
      "postgres",
      "postgres",
      "postgres",
      "SELECT pg_backend_pid()",
      [](const std::string& alias) { return fmt::format("SELECT pg_sleep(60) AS {}", alias); },
      [](std::uint64_t sid, const std::string& sql) {
        return fmt::format(
            "SELECT count(*) FROM pg_stat_activity WHERE pid = {} AND state = 'active' AND query = '{}'", sid, sql);
      },
      "SELECT pg_backend_pid(), 0, clock_timestamp()::text FROM pg_sleep(0.2)",
      "SELECT pg_backend_pid(), 0, statement_timestamp()::text",
      // The cancel ended the transaction's statement, so the server ends the
      // transaction with ROLLBACK.
      "query failed: the server rolled the transaction back instead of committing it (a statement in the "
      "transaction had failed or was cancelled)",
      {
          {"SET search_path", "SET search_path = elsewhere", "SET values", "SELECT current_setting('search_path')",
           "\"$user\", public"},
          {"a temporary table", "CREATE TEMPORARY TABLE kept (a integer)", "temporary tables",
           "SELECT count(*) FROM pg_class WHERE relname = 'kept' AND relpersistence = 't'", 0},
      },
  };
}

Kind mysql_kind() {
  return Kind{
      "mysql",
      "mariadb",
      "owndb",
      "SELECT CONNECTION_ID()",
      [](const std::string& alias) { return fmt::format("SELECT SLEEP(60) AS {}", alias); },
      [](std::uint64_t sid, const std::string& sql) {
        return fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE id = {} AND info = '{}'", sid,
                           sql);
      },
      "SELECT CONNECTION_ID(), SLEEP(0.2), CAST(SYSDATE(6) AS CHAR)",
      "SELECT CONNECTION_ID(), 0, CAST(NOW(6) AS CHAR)",
      // KILL QUERY ends only the sleep; the transaction goes on.
      "",
      {
          {"autocommit off", "SET autocommit = 0", "autocommit switched off", "SELECT @@autocommit", 1},
          {"a USE", "USE otherdb", "the database chosen with USE", "SELECT DATABASE()", "owndb"},
          {"a session variable", "SET @kept = 7", "session variables", "SELECT @kept IS NULL", 1},
          // Last: its check makes a temporary table again.
          {"a temporary table", "CREATE TEMPORARY TABLE kept (a INT)", "temporary tables",
           "CREATE TEMPORARY TABLE kept (a INT); DROP TEMPORARY TABLE kept", nullptr},
      },
  };
}

std::map<std::string, std::unique_ptr<OwnServer>>& servers() {
  static std::map<std::string, std::unique_ptr<OwnServer>> started;
  return started;
}

class UserSession : public CommandRoad, public ::testing::WithParamInterface<Kind (*)()> {
 protected:
  static void TearDownTestSuite() { servers().clear(); }

  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    kind_ = GetParam()();
    auto& server = servers()[kind_.server];
    if (!server) server = std::make_unique<OwnServer>(kind_.server);
    server_ = server.get();
    // The pools measure idleness and age by this clock.
    state_.registry = db::new_connection_registry(clock_);
    user_ = save_profile();
    observer_ = save_profile();
    locker_ = save_profile();
    suffix_ = util::new_uuid_v4().substr(0, 8);
    table_ = fmt::format("rows_{}", suffix_);
    query(observer_, fmt::format("CREATE TABLE {} (a integer)", table_));
  }

  void TearDown() override {
    if (!table_.empty()) call("execute_query", {{"id", observer_}, {"sql", fmt::format("DROP TABLE {}", table_)}});
    CommandRoad::TearDown();
  }

  std::string save_profile() {
    return save(kind_.profile_kind, "127.0.0.1", server_->port(), "own", "own-pw", kind_.database);
  }

  std::uint64_t session_of(const std::string& id) {
    const json cell = first_cell(id, kind_.session_id);
    return cell.is_number() ? cell.get<std::uint64_t>() : 0;
  }

  // How many rows with `a` the observer, a client of another profile, reads.
  json seen(int a) { return first_cell(observer_, fmt::format("SELECT COUNT(*) FROM {} WHERE a = {}", table_, a)); }

  [[nodiscard]] bool wait_running(std::uint64_t sid, const std::string& sql) {
    return wait_until([&] { return first_cell(observer_, kind_.running(sid, sql)) == 1; });
  }

  // The id's pool runs a maintenance pass now.
  void maintain_pool(const std::string& id) {
    auto connection = state_.registry->live_connection(id);
    ASSERT_TRUE(connection) << connection.error();
    if (auto* pg = std::get_if<std::shared_ptr<db::PostgresPool>>(&*connection)) (*pg)->pool().run_maintenance();
    if (auto* my = std::get_if<std::shared_ptr<db::MySqlPool>>(&*connection)) (*my)->pool().run_maintenance();
  }

  void tally(const std::string& name, int kept) {
    report(fmt::format("one user session, {}", kind_.profile_kind), name, kept, kTrials);
    EXPECT_EQ(kept, kTrials) << name;
  }

  std::shared_ptr<db::ManualClock> clock_ = std::make_shared<db::ManualClock>();
  Kind kind_;
  OwnServer* server_ = nullptr;
  std::string user_, observer_, locker_, suffix_, table_;
};

// BEGIN, INSERT, a statement that runs until another client lets it go, and
// a COMMIT sent while it runs: the COMMIT waits for it, runs on the same
// session after it, and the row is there exactly once the COMMIT answered.
TEST_P(UserSession, ACommitSentWhileAStatementRunsWaitsForItOnTheSameSession) {
  const std::string lock = fmt::format("lock_{}", suffix_);
  query(observer_, fmt::format("CREATE TABLE {} (id integer PRIMARY KEY, n integer)", lock));
  query(observer_, fmt::format("INSERT INTO {} VALUES (1, 0)", lock));
  const std::string blocked = fmt::format("UPDATE {} SET n = n + 1 WHERE id = 1", lock);
  int kept = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    query(locker_, "BEGIN");
    query(locker_, fmt::format("SELECT n FROM {} WHERE id = 1 FOR UPDATE", lock));
    query(user_, "BEGIN");
    query(user_, fmt::format("INSERT INTO {} VALUES ({})", table_, trial));
    const std::uint64_t sid = session_of(user_);
    auto update = send("execute_query", {{"id", user_}, {"sql", blocked}});
    ASSERT_TRUE(wait_running(sid, blocked));
    auto commit = send("execute_query", {{"id", user_}, {"sql", "COMMIT"}});
    // The UPDATE cannot end before the locker lets go: the COMMIT has not run.
    EXPECT_EQ(seen(trial), 0);
    EXPECT_EQ(first_cell(observer_, kind_.running(sid, blocked)), 1);
    query(locker_, "COMMIT");
    EXPECT_EQ(wait(update).value("ok", false), true);
    const json committed = wait(commit);
    EXPECT_EQ(committed.value("ok", false), true) << committed.dump();
    EXPECT_EQ(seen(trial), 1);
    EXPECT_EQ(session_of(user_), sid);
    if (failures() == failed_before) ++kept;
  }
  tally("COMMIT sent while a statement runs", kept);
  query(observer_, fmt::format("DROP TABLE {}", lock));
}

// Stop, and a COMMIT sent at once after it (without waiting for Stop's
// answer): the stopped statement answers the cancel the server confirmed,
// the COMMIT runs after it on the same session, and the row is committed
// exactly when the COMMIT says so.
TEST_P(UserSession, StopThenCommitAtOnce) {
  int kept = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    query(user_, "BEGIN");
    query(user_, fmt::format("INSERT INTO {} VALUES ({})", table_, trial));
    const std::uint64_t sid = session_of(user_);
    const std::string sleep = kind_.long_sleep(fmt::format("stop_{}_{}", suffix_, trial));
    auto sleeping = send("execute_query", {{"id", user_}, {"sql", sleep}});
    ASSERT_TRUE(wait_running(sid, sleep));
    auto stop = send("cancel_query", {{"id", user_}});
    auto commit = send("execute_query", {{"id", user_}, {"sql", "COMMIT"}});
    EXPECT_TRUE(wait(stop).value("value", json(0)).is_null());
    EXPECT_EQ(wait(sleeping), (json{{"ok", false}, {"error", kCancelled}}));
    const json committed = wait(commit);
    if (kind_.commit_after_stop.empty()) {
      EXPECT_EQ(committed.value("ok", false), true) << committed.dump();
      EXPECT_EQ(seen(trial), 1);
    } else {
      EXPECT_EQ(committed, (json{{"ok", false}, {"error", kind_.commit_after_stop}}));
      EXPECT_EQ(seen(trial), 0);
      query(user_, "ROLLBACK");
    }
    EXPECT_EQ(session_of(user_), sid);
    if (failures() == failed_before) ++kept;
  }
  tally("Stop, then COMMIT at once", kept);
}

// Two runs sent at once on one id come back in the order they were sent,
// both from one session: the second starts after the first ended.
TEST_P(UserSession, TwoRunsSentAtOnceRunInOrderOnOneSession) {
  int kept = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    auto first = send("execute_query", {{"id", user_}, {"sql", kind_.first_of_two}});
    auto second = send("execute_query", {{"id", user_}, {"sql", kind_.second_of_two}});
    const json a = wait(first);
    const json b = wait(second);
    const json row_a = a.at("value").at("results").at(0).at("rows").at(0);
    const json row_b = b.at("value").at("results").at(0).at("rows").at(0);
    EXPECT_EQ(row_a.at(0), row_b.at(0));
    // The server's own clock: the first ended before the second began.
    EXPECT_LE(row_a.at(2).get<std::string>(), row_b.at(2).get<std::string>()) << a.dump() << b.dump();
    if (failures() == failed_before) ++kept;
  }
  tally("two runs sent at once", kept);
}

// What the user set on the session, then a server restart, then a run that
// would change the table: it says once that the session was lost and what
// went with it, and runs nothing; the run after it works on a new session.
TEST_P(UserSession, ASessionLostWithWhatTheUserSetSaysSoOnceAndRunsNothing) {
  query(observer_, fmt::format("INSERT INTO {} VALUES (1)", table_));
  const std::string wipe = fmt::format("DELETE FROM {}", table_);
  for (const StateCase& c : kind_.states) {
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", c.name, trial));
      const int failed_before = failures();
      query(user_, c.set);
      server_->restart();
      EXPECT_EQ(call("execute_query", {{"id", user_}, {"sql", wipe}}),
                (json{{"ok", false}, {"error", lost_text(c.held)}}));
      EXPECT_EQ(seen(1), 1);
      // The next runs work, on one new session that holds none of it (the
      // server may hand out the old session id again after its restart).
      const std::uint64_t renewed = session_of(user_);
      EXPECT_NE(renewed, 0u);
      if (c.fresh.is_null()) {
        EXPECT_TRUE(query(user_, c.check).contains("results"));
      } else {
        EXPECT_EQ(first_cell(user_, c.check), c.fresh);
      }
      EXPECT_EQ(session_of(user_), renewed);
      if (failures() == failed_before) ++kept;
    }
    tally(fmt::format("{}, then a restart", c.name), kept);
  }
}

// A transaction (and, where the server has it, autocommit off) left idle
// past the pool's idle time-out and lifetime is still there: the same
// session, the row unseen by others until the COMMIT.
TEST_P(UserSession, AnOpenTransactionOutlastsTheIdleTimeOut) {
  struct Case {
    std::string name;
    std::string open;
  };
  std::vector<Case> cases = {{"BEGIN", "BEGIN"}};
  if (kind_.profile_kind == "mysql") cases.push_back({"autocommit off", "SET autocommit = 0"});
  int rows = 100;
  for (const Case& c : cases) {
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", c.name, trial));
      const int failed_before = failures();
      const int a = ++rows;
      query(user_, c.open);
      query(user_, fmt::format("INSERT INTO {} VALUES ({})", table_, a));
      const std::uint64_t sid = session_of(user_);
      clock_->advance(1801s);
      maintain_pool(user_);
      EXPECT_EQ(session_of(user_), sid);
      EXPECT_EQ(seen(a), 0);
      query(user_, "COMMIT");
      EXPECT_EQ(seen(a), 1);
      if (c.open != "BEGIN") query(user_, "SET autocommit = 1");
      if (failures() == failed_before) ++kept;
    }
    tally(fmt::format("{} left idle past the time-outs", c.name), kept);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, UserSession, ::testing::Values(&postgres_kind, &mysql_kind),
                         [](const auto& info) { return info.param == &postgres_kind ? "PostgreSQL" : "MariaDB"; });

}  // namespace
}  // namespace ostrafel::testing
