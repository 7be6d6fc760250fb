// Stop through the dispatcher keeps the user's session on PostgreSQL and on
// MariaDB: the stopped run's connection reads the cancelled (or killed)
// statement's answer and goes back to the pool as the server left it, so the
// next run lands on the same session with what it held (a transaction,
// settings or variables, temporary tables, the current database). Where the
// answer cannot be read in time the connection is closed, and the next run
// says so once. On MariaDB, a session killed while it holds a transaction is
// not run again, and a USE target, quoted or not, never makes the id
// unusable. Each Stop case runs ten times; the session id the server gives
// (the backend process id, CONNECTION_ID()) is the evidence.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/loopback_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

using nlohmann::json;
using namespace std::chrono_literals;

namespace ostrafel::testing {
namespace {

constexpr int kTrials = 10;
constexpr const char* kRolledBack =
    "query failed: the server rolled the transaction back instead of committing it (a statement in the "
    "transaction had failed or was cancelled)";
constexpr const char* kSessionLost =
    "not run: the session was lost, and with it an open transaction, which the server rolled back; nothing of "
    "this text was sent, and the next run starts on a new session";
constexpr const char* kCancelled = "cancelled: query cancelled by user";
constexpr const char* kUnanswered =
    "Stop got no answer from the server in time. The outcome is unknown: the statement may have taken effect; "
    "check before running it again.";

// How a kind's server is reached and asked about its sessions.
struct Postgres {
  static constexpr auto read = &read_postgres_server;
  static constexpr const char* server = "PostgreSQL";
  static constexpr const char* session_id = "SELECT pg_backend_pid()";
  static constexpr const char* sleep = "pg_sleep";
  static constexpr const char* running =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '{}'";
};
struct MySql {
  static constexpr auto read = &read_mysql_server;
  static constexpr const char* server = "MariaDB";
  static constexpr const char* session_id = "SELECT CONNECTION_ID()";
  static constexpr const char* sleep = "SLEEP";
  static constexpr const char* running = "SELECT COUNT(*) FROM information_schema.processlist WHERE info = '{}'";
};

// One thing a session holds across a stopped run.
struct HeldCase {
  std::string name;
  std::function<std::vector<std::string>(int trial)> before;  // runs before the stopped sleep
  // Runs after Stop; true when everything the session held is still there.
  std::function<bool(int trial, std::int64_t session_before)> after;
};

template <typename Kind>
class StopSession : public ServerRoad<Kind::read> {
 protected:
  using ServerRoad<Kind::read>::id_;
  using ServerRoad<Kind::read>::watcher_;
  using ServerRoad<Kind::read>::server_;
  using ServerRoad<Kind::read>::first_cell;

  void SetUp() override {
    ServerRoad<Kind::read>::SetUp();
    suffix_ = util::new_uuid_v4().substr(0, 8);
  }

  bool running(const std::string& sql) {
    return first_cell(watcher_, fmt::format(fmt::runtime(Kind::running), sql)) == 1;
  }

  std::int64_t session(const std::string& id) {
    const json cell = first_cell(id, Kind::session_id);
    return cell.is_number() ? cell.get<std::int64_t>() : -1;
  }

  // A sleep that only Stop ends, told apart from every other by its alias.
  std::string long_sleep(int trial) { return fmt::format("SELECT {}(60) AS stop_{}_{}", Kind::sleep, suffix_, trial); }

  // The kind's cases of StopKeepsTheSessionOfTheNextRun, after creating
  // what they use; finish_held_cases checks what they left and drops it.
  std::vector<HeldCase> held_cases();
  void finish_held_cases();

  std::string suffix_;
};

template <>
std::vector<HeldCase> StopSession<Postgres>::held_cases() {
  const std::string table = fmt::format("stop_{}", suffix_);
  const std::string schema = fmt::format("s2_{}", suffix_);
  for (const std::string& ddl :
       {fmt::format("CREATE TABLE {} (a integer)", table), fmt::format("CREATE SCHEMA {}", schema),
        fmt::format("CREATE TABLE public.tt_{} (v text)", suffix_),
        fmt::format("INSERT INTO public.tt_{} VALUES ('public')", suffix_),
        fmt::format("CREATE TABLE {}.tt_{} (v text)", schema, suffix_),
        fmt::format("INSERT INTO {}.tt_{} VALUES ('{}')", schema, suffix_, schema)}) {
    query(id_, ddl);
  }
  const auto count_of = [this, table](int a) {
    return first_cell(watcher_, fmt::format("SELECT count(*) FROM {} WHERE a = {}", table, a));
  };
  const auto runs = [](std::vector<std::string> sql) { return [sql](int) { return sql; }; };
  return {
      {"an open transaction: COMMIT after Stop is refused, ROLLBACK works",
       runs({"BEGIN", fmt::format("INSERT INTO {} VALUES (2001)", table)}),
       [this, count_of](int, std::int64_t) {
         const std::string commit = error_of("execute_query", {{"id", id_}, {"sql", "COMMIT"}});
         EXPECT_EQ(commit, kRolledBack);
         const bool rolled_back = value_of("execute_query", {{"id", id_}, {"sql", "ROLLBACK"}}).contains("results");
         return commit == kRolledBack && rolled_back && count_of(2001) == 0;
       }},
      {"an open transaction: ROLLBACK after Stop",
       runs({"BEGIN", fmt::format("INSERT INTO {} VALUES (2002)", table)}),
       [this, count_of](int, std::int64_t) {
         const json reply = call("execute_query", {{"id", id_}, {"sql", "ROLLBACK"}});
         EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
         return reply.value("ok", false) && count_of(2002) == 0;
       }},
      {"SET search_path", runs({fmt::format("SET search_path = {}", schema)}),
       [this, schema](int, std::int64_t) {
         const json seen = first_cell(id_, fmt::format("SELECT v FROM tt_{}", suffix_));
         EXPECT_EQ(seen, schema);
         query(id_, "RESET search_path");
         return seen == schema;
       }},
      {"a temporary table", runs({"CREATE TEMPORARY TABLE kept (a integer)", "INSERT INTO kept VALUES (7)"}),
       [this](int, std::int64_t) {
         const json seen = first_cell(id_, "SELECT a FROM kept");
         EXPECT_EQ(seen, 7);
         query(id_, "DROP TABLE kept");
         return seen == 7;
       }},
  };
}

template <>
void StopSession<Postgres>::finish_held_cases() {
  query(watcher_, fmt::format("DROP TABLE stop_{}", suffix_));
  query(watcher_, fmt::format("DROP TABLE public.tt_{}", suffix_));
  query(watcher_, fmt::format("DROP SCHEMA s2_{} CASCADE", suffix_));
}

template <>
std::vector<HeldCase> StopSession<MySql>::held_cases() {
  const std::string table = fmt::format("stop_{}", suffix_);
  const std::string other = fmt::format("other_{}", suffix_);
  query(id_, fmt::format("CREATE TABLE {} (a INT)", table));
  query(watcher_, fmt::format("CREATE DATABASE {}", other));
  return {
      {"BEGIN, INSERT, sleep, Stop, COMMIT keeps the row",
       [table](int trial) {
         return std::vector<std::string>{"BEGIN", fmt::format("INSERT INTO {} VALUES ({})", table, 2001 + trial)};
       },
       [this, table](int trial, std::int64_t before) {
         query(id_, "COMMIT");
         const json seen =
             query(id_, fmt::format("SELECT CONNECTION_ID(), COUNT(*) FROM {} WHERE a = {}", table, 2001 + trial));
         const json expected = json::array({json::array({before, 1})});
         EXPECT_EQ(seen.at("results").at(0).at("rows"), expected);
         return seen.at("results").at(0).at("rows") == expected;
       }},
      {"a user variable", [](int) { return std::vector<std::string>{"SET @kept = 'kept between runs'"}; },
       [this](int, std::int64_t) {
         const json seen = first_cell(id_, "SELECT @kept");
         EXPECT_EQ(seen, "kept between runs");
         return seen == "kept between runs";
       }},
      {"a temporary table",
       [](int) {
         return std::vector<std::string>{"CREATE TEMPORARY TABLE kept (a INT)", "INSERT INTO kept VALUES (7)"};
       },
       [this](int, std::int64_t) {
         const json seen = first_cell(id_, "SELECT a FROM kept");
         EXPECT_EQ(seen, 7);
         query(id_, "DROP TEMPORARY TABLE kept");
         return seen == 7;
       }},
      {"a USE", [other](int) { return std::vector<std::string>{fmt::format("USE {}", other)}; },
       [this, other](int, std::int64_t) {
         const json seen = first_cell(id_, "SELECT DATABASE()");
         EXPECT_EQ(seen, other);
         query(id_, fmt::format("USE {}", server_.database));
         return seen == other;
       }},
  };
}

template <>
void StopSession<MySql>::finish_held_cases() {
  // Every trial's committed row is there.
  EXPECT_EQ(first_cell(watcher_, fmt::format("SELECT COUNT(*) FROM stop_{} WHERE a > 2000", suffix_)), kTrials);
  query(watcher_, fmt::format("DROP TABLE stop_{}; DROP DATABASE other_{}", suffix_, suffix_));
}

using Kinds = ::testing::Types<Postgres, MySql>;
TYPED_TEST_SUITE(StopSession, Kinds, ServerNames);

TYPED_TEST(StopSession, StopKeepsTheSessionOfTheNextRun) {
  const std::vector<HeldCase> cases = this->held_cases();
  for (const HeldCase& c : cases) {
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", c.name, trial));
      const int failed_before = this->failures();
      for (const std::string& sql : c.before(trial)) this->query(this->id_, sql);
      const std::int64_t before = this->session(this->id_);
      const std::string sleep = this->long_sleep(trial);
      const json stopped = this->stop_when_running(this->id_, sleep, [&] { return this->running(sleep); });
      EXPECT_EQ(stopped, (json{{"ok", false}, {"error", kCancelled}}));
      // Read after the case's own runs: a cancelled PostgreSQL transaction
      // takes nothing but its end.
      const bool held = c.after(trial, before);
      const std::int64_t after = this->session(this->id_);
      EXPECT_EQ(after, before);
      if (after == before && held && this->failures() == failed_before) ++kept;
    }
    this->report(fmt::format("Stop keeps the session, {}", TypeParam::server), c.name, kept, kTrials);
    EXPECT_EQ(kept, kTrials) << c.name;
  }
  this->finish_held_cases();
}

// The stopped statement's answer never arrives (a proxy stops forwarding the
// server's bytes after the cancel): the connection is closed after the
// settle limit, its open transaction is lost, and the next run says so once.
TYPED_TEST(StopSession, AnAnswerThatCannotBeReadClosesTheSessionAndTheNextRunSaysSo) {
  this->state_.stop_settle_limit = 1000ms;
  const std::string table = fmt::format("stall_{}", this->suffix_);
  this->query(this->watcher_, fmt::format("CREATE TABLE {} (a integer)", table));
  int told_once = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = this->failures();
    LoopbackProxy proxy(this->server_.host, this->server_.port);
    const std::string id = this->save(this->server_, "127.0.0.1", proxy.port());
    this->query(id, "BEGIN");
    this->query(id, fmt::format("INSERT INTO {} VALUES ({})", table, trial));
    const std::int64_t lost = this->session(id);
    const std::string sleep = this->long_sleep(trial);
    auto run = this->send("execute_query", {{"id", id}, {"sql", sleep}});
    ASSERT_TRUE(wait_until([&] { return this->running(sleep); }));
    proxy.stall_open_connections();
    EXPECT_TRUE(this->value_of("cancel_query", {{"id", id}}).is_null());
    EXPECT_EQ(this->wait(run), (json{{"ok", false}, {"error", kUnanswered}}));

    const json next = this->call("execute_query", {{"id", id}, {"sql", TypeParam::session_id}});
    EXPECT_EQ(next, (json{{"ok", false}, {"error", kSessionLost}}));
    const std::int64_t renewed = this->session(id);
    EXPECT_NE(renewed, lost);
    EXPECT_EQ(this->first_cell(id, fmt::format("SELECT COUNT(*) FROM {} WHERE a = {}", table, trial)), 0);
    EXPECT_EQ(this->session(id), renewed);
    if (next == json{{"ok", false}, {"error", kSessionLost}} && renewed != lost && this->failures() == failed_before) {
      ++told_once;
    }
    this->call("close_connection", {{"id", id}});
  }
  this->report(fmt::format("Stop with an answer that cannot be read, {}", TypeParam::server), "session lost, said once",
               told_once, kTrials);
  EXPECT_EQ(told_once, kTrials);
  this->query(this->watcher_, fmt::format("DROP TABLE {}", table));
}

using MySqlStop = StopSession<MySql>;

// A connection killed on the server while it holds an open transaction:
// the read-only text is not run again on a new session as if nothing had
// happened; the run says the session was lost, and the next one works.
TEST_F(MySqlStop, ALostSessionWithAnOpenTransactionIsNotRunAgain) {
  const std::string table = fmt::format("lost_{}", suffix_);
  query(watcher_, fmt::format("CREATE TABLE {} (a INT)", table));
  query(id_, "BEGIN");
  query(id_, fmt::format("INSERT INTO {} VALUES (1)", table));
  const std::int64_t lost = session(id_);
  const std::string sleep = fmt::format("SELECT SLEEP(30) AS lost_{}", suffix_);
  auto run = send("execute_query", {{"id", id_}, {"sql", sleep}});
  ASSERT_TRUE(wait_until([&] { return running(sleep); }));
  query(watcher_, fmt::format("KILL {}", lost));
  // The sleep was on the server: its answer says so, and what went with it.
  const json reply = wait(run);
  EXPECT_TRUE(reply.value("error", "").starts_with(
      "query failed: the session was lost while this text ran, and with it an open transaction: the server rolled "
      "back the open transaction and what this text did in it (was: "))
      << reply.dump();
  EXPECT_NE(session(id_), lost);
  EXPECT_EQ(first_cell(id_, fmt::format("SELECT COUNT(*) FROM {}", table)), 0);
  query(watcher_, fmt::format("DROP TABLE {}", table));
}

// A USE in any of its forms switches the id's runs to that database, or fails
// that run alone; afterwards the id works, its schema listing included.
TEST_F(MySqlStop, UseTargetsInEveryFormLeaveTheIdWorking) {
  const std::string& database = server_.database;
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
       nullptr, std::nullopt, database},
      {"a database dropped after the USE", fmt::format("USE {}", dropped), std::nullopt,
       [&] { query(watcher_, fmt::format("DROP DATABASE {}", dropped)); },
       fmt::format("query failed: error returned from database: 1049 (42000): Unknown database '{}'", dropped),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    query(id_, fmt::format("USE {}", database));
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
    if (c.database) {
      EXPECT_EQ(first_cell(id_, "SELECT DATABASE()"), *c.database);
    }
    EXPECT_EQ(call("refresh_schema", {{"id", id_}}).value("ok", false), true);
    EXPECT_EQ(call("open_connection", {{"id", id_}}).value("ok", false), true);
    EXPECT_EQ(call("execute_query_raw", {{"id", id_}, {"sql", "SELECT 2"}}).value("ok", false), true);
  }
  query(watcher_, fmt::format("DROP DATABASE {}; DROP DATABASE `a``b c_{}`", plain, suffix_));
}

}  // namespace
}  // namespace ostrafel::testing
