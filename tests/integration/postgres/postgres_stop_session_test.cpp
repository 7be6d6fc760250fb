// Stop on PostgreSQL through the dispatcher keeps the user's session: the
// stopped run's connection reads the cancel's answer and goes back to the
// pool as the server left it, so the next run lands on the same backend with
// its transaction, settings and temporary tables. Where the answer cannot be
// read in time the connection is closed, and the next run says so once.
// Each case runs ten times; the backend process id is the evidence.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/loopback_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using nlohmann::json;
using namespace std::chrono_literals;

namespace ostrafel::testing {
namespace {

constexpr int kTrials = 10;
constexpr const char* kRolledBack =
    "query failed: the server rolled the transaction back instead of committing it (a statement in the "
    "transaction had failed or was cancelled)";
constexpr const char* kSessionLost =
    "query failed: the session was lost while it held an open transaction, which the server rolled back; "
    "nothing was run, and the next run starts on a new session";
constexpr const char* kCancelled = "cancelled: query cancelled by user";
constexpr const char* kUnanswered =
    "Stop got no answer from the server in time. The outcome is unknown: the statement may have taken effect; "
    "check before running it again.";

class PostgresStop : public CommandRoad {
 protected:
  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OSTRAFEL_REQUIRE_ENV(host, "PGHOST");
    OSTRAFEL_REQUIRE_ENV(port, "PGPORT");
    OSTRAFEL_REQUIRE_ENV(user, "PGUSER");
    OSTRAFEL_REQUIRE_ENV(password, "PGPASSWORD");
    host_ = host;
    port_ = static_cast<std::uint16_t>(std::stoi(port));
    user_ = user;
    password_ = password;
    id_ = save("postgres", host_, port_, user_, password_, "postgres");
    watcher_ = save("postgres", host_, port_, user_, password_, "postgres");
    suffix_ = util::new_uuid_v4().substr(0, 8);
  }

  bool running(const std::string& sql) {
    const json count = first_cell(watcher_, fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = "
                                                        "'active' AND query = '{}'",
                                                        sql));
    return count == 1;
  }

  std::int64_t backend(const std::string& id) {
    const json pid = first_cell(id, "SELECT pg_backend_pid()");
    return pid.is_number() ? pid.get<std::int64_t>() : -1;
  }

  // A sleep that only Stop ends, told apart from every other by its alias.
  std::string long_sleep(int trial) { return fmt::format("SELECT pg_sleep(60) AS stop_{}_{}", suffix_, trial); }

  std::string host_, user_, password_, id_, watcher_, suffix_;
  std::uint16_t port_ = 0;
};

TEST_F(PostgresStop, StopKeepsTheSessionOfTheNextRun) {
  const std::string table = fmt::format("stop_{}", suffix_);
  const std::string schema = fmt::format("s2_{}", suffix_);
  for (const std::string& ddl :
       {fmt::format("CREATE TABLE {} (a integer)", table), fmt::format("CREATE SCHEMA {}", schema),
        fmt::format("CREATE TABLE public.tt_{} (v text)", suffix_), fmt::format("INSERT INTO public.tt_{} VALUES ('public')", suffix_),
        fmt::format("CREATE TABLE {}.tt_{} (v text)", schema, suffix_),
        fmt::format("INSERT INTO {}.tt_{} VALUES ('{}')", schema, suffix_, schema)}) {
    query(id_, ddl);
  }
  const auto count_of = [&](int a) {
    return first_cell(watcher_, fmt::format("SELECT count(*) FROM {} WHERE a = {}", table, a));
  };

  struct Case {
    std::string name;
    std::vector<std::string> before;  // runs before the stopped sleep
    // Runs after Stop; true when everything the session held is still there.
    std::function<bool(int trial)> after;
  };
  const Case cases[] = {
      {"an open transaction: COMMIT after Stop is refused, ROLLBACK works",
       {"BEGIN", fmt::format("INSERT INTO {} VALUES (2001)", table)},
       [&](int) {
         const std::string commit = error_of("execute_query", {{"id", id_}, {"sql", "COMMIT"}});
         EXPECT_EQ(commit, kRolledBack);
         const bool rolled_back = value_of("execute_query", {{"id", id_}, {"sql", "ROLLBACK"}}).contains("results");
         return commit == kRolledBack && rolled_back && count_of(2001) == 0;
       }},
      {"an open transaction: ROLLBACK after Stop",
       {"BEGIN", fmt::format("INSERT INTO {} VALUES (2002)", table)},
       [&](int) {
         const json reply = call("execute_query", {{"id", id_}, {"sql", "ROLLBACK"}});
         EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
         return reply.value("ok", false) && count_of(2002) == 0;
       }},
      {"SET search_path",
       {fmt::format("SET search_path = {}", schema)},
       [&](int) {
         const json seen = first_cell(id_, fmt::format("SELECT v FROM tt_{}", suffix_));
         EXPECT_EQ(seen, schema);
         query(id_, "RESET search_path");
         return seen == schema;
       }},
      {"a temporary table",
       {"CREATE TEMPORARY TABLE kept (a integer)", "INSERT INTO kept VALUES (7)"},
       [&](int) {
         const json seen = first_cell(id_, "SELECT a FROM kept");
         EXPECT_EQ(seen, 7);
         query(id_, "DROP TABLE kept");
         return seen == 7;
       }},
  };

  for (const Case& c : cases) {
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", c.name, trial));
      const int failed_before = failures();
      for (const std::string& sql : c.before) query(id_, sql);
      const std::int64_t before = backend(id_);
      const std::string sleep = long_sleep(trial);
      const json stopped = stop_when_running(id_, sleep, [&] { return running(sleep); });
      EXPECT_EQ(stopped, (json{{"ok", false}, {"error", kCancelled}}));
      // Read after the case's own runs: a cancelled transaction takes
      // nothing but its end.
      const bool held = c.after(trial);
      const std::int64_t after = backend(id_);
      EXPECT_EQ(after, before);
      if (after == before && held && failures() == failed_before) ++kept;
    }
    report("Stop keeps the session, PostgreSQL", c.name, kept, kTrials);
    EXPECT_EQ(kept, kTrials) << c.name;
  }
  query(watcher_, fmt::format("DROP TABLE {}", table));
  query(watcher_, fmt::format("DROP TABLE public.tt_{}", suffix_));
  query(watcher_, fmt::format("DROP SCHEMA {} CASCADE", schema));
}

// The stopped statement's answer never arrives (a proxy stops forwarding the
// server's bytes after the cancel): the connection is closed after the
// settle limit, its open transaction is lost, and the next run says so once.
TEST_F(PostgresStop, AnAnswerThatCannotBeReadClosesTheSessionAndTheNextRunSaysSo) {
  state_.stop_settle_limit = 1000ms;
  const std::string table = fmt::format("stall_{}", suffix_);
  query(watcher_, fmt::format("CREATE TABLE {} (a integer)", table));
  int told_once = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    LoopbackProxy proxy(host_, port_);
    const std::string id = save("postgres", "127.0.0.1", proxy.port(), user_, password_, "postgres");
    query(id, "BEGIN");
    query(id, fmt::format("INSERT INTO {} VALUES ({})", table, trial));
    const std::int64_t lost = backend(id);
    const std::string sleep = long_sleep(trial);
    auto run = send("execute_query", {{"id", id}, {"sql", sleep}});
    ASSERT_TRUE(wait_until([&] { return running(sleep); }));
    proxy.stall_open_connections();
    EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
    EXPECT_EQ(wait(run), (json{{"ok", false}, {"error", kUnanswered}}));

    const json next = call("execute_query", {{"id", id}, {"sql", "SELECT pg_backend_pid()"}});
    EXPECT_EQ(next, (json{{"ok", false}, {"error", kSessionLost}}));
    const std::int64_t renewed = backend(id);
    EXPECT_NE(renewed, lost);
    EXPECT_EQ(first_cell(id, fmt::format("SELECT count(*) FROM {} WHERE a = {}", table, trial)), 0);
    EXPECT_EQ(backend(id), renewed);
    if (next == json{{"ok", false}, {"error", kSessionLost}} && renewed != lost && failures() == failed_before) ++told_once;
    call("close_connection", {{"id", id}});
  }
  report("Stop with an answer that cannot be read, PostgreSQL", "session lost, said once", told_once, kTrials);
  EXPECT_EQ(told_once, kTrials);
  query(watcher_, fmt::format("DROP TABLE {}", table));
}

}  // namespace
}  // namespace ostrafel::testing
