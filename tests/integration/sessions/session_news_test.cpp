// The news of a lost session, on the PostgreSQL and MariaDB servers of
// scripts/test-env through the dispatcher: what the user's statements left
// on the session (judged by the server where it can say it), then a long
// read with runs queued behind it, and the session ended by the server
// while the read runs. A session that held something tells every run that
// was sent for it, and none of them reaches a server; one that held nothing
// lets the read run again and the queued runs go on. The evidence is what an
// independent profile reads from the tables, and the locks it can take.
//
// Stop on a script, on a run still connecting and on a SQLite statement
// answers what the server (or SQLite) did.
//
// Each case runs once; OSTRAFEL_TRIALS runs each that many times.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/loopback_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using nlohmann::json;

namespace ostrafel::testing {
namespace {

int trials() {
  const char* set = std::getenv("OSTRAFEL_TRIALS");
  const int n = set ? std::atoi(set) : 1;
  return n > 0 ? n : 1;
}

std::string not_run_text(const std::string& held) {
  return fmt::format(
      "not run: the session was lost, and with it {}; nothing of this text was sent, and the next run starts on a "
      "new session",
      held);
}

// How the answer of the run whose text was on the server names what was
// lost: the open transaction's fate comes after the list.
std::string sent_held(std::string held) {
  for (const std::string_view said : {", which the server rolled back, and ", ", which the server rolled back"}) {
    if (const auto at = held.find(said); at != std::string::npos) {
      held.replace(at, said.size(), said.ends_with("and ") ? " and " : "");
    }
  }
  return held;
}

// What differs between the kinds.
struct KindTexts {
  std::string profile;     // "postgres" or "mysql"
  std::string session_id;  // the server's id of the session
  // The id of the session that runs `sql` now, by the server's own list.
  std::function<std::string(const std::string& sql)> running;
  std::function<std::string(const std::string& sid)> end_session;
};

KindTexts postgres_texts() {
  return {"postgres", "SELECT pg_backend_pid()",
          [](const std::string& sql) {
            return fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '{}'", sql);
          },
          [](const std::string& sid) { return fmt::format("SELECT pg_terminate_backend({})", sid); }};
}

KindTexts mysql_texts() {
  return {"mysql", "SELECT CONNECTION_ID()",
          [](const std::string& sql) {
            return fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE info = '{}'", sql);
          },
          [](const std::string& sid) { return fmt::format("KILL {}", sid); }};
}

// One row of the table: what the user leaves on the session, the runs sent
// while the read runs, and what follows from the loss.
struct LossCase {
  std::string name;
  std::vector<std::string> before;  // `{}` stands for the case's own suffix
  std::vector<std::string> queued;
  std::string held;  // how the texts name what was lost; empty: the session held nothing
  // After the case, by the independent profile: each must answer 1.
  std::vector<std::string> checks = {};
};

class SessionNews : public CommandRoad, public ::testing::WithParamInterface<bool> {
 protected:
  bool postgres() const { return GetParam(); }

  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (postgres()) {
      read_postgres_server(server_);
    } else {
      read_mysql_server(server_);
    }
    if (IsSkipped() || HasFatalFailure()) return;
    texts_ = postgres() ? postgres_texts() : mysql_texts();
    watcher_ = save(server_);
  }

  std::string run_text(const std::string& pattern) const { return fmt::format(fmt::runtime(pattern), suffix_); }

  // A read that sleeps while its marker table is empty: once the marker row
  // is in, a second run of it answers at once.
  std::string sleeping_read() const {
    return postgres() ? fmt::format("SELECT count(*) AS n, pg_sleep(CASE WHEN count(*) = 0 THEN 60 ELSE 0 END) IS NULL "
                                    "FROM public.marker_{}",
                                    suffix_)
                      : fmt::format("SELECT COUNT(*) AS n, SLEEP(CASE WHEN COUNT(*) = 0 THEN 60 ELSE 0 END) FROM marker_{}",
                                  suffix_);
  }

  // One trial of a case; whether everything held.
  bool run_case(const LossCase& c) {
    const int failed_before = failures();
    suffix_ = util::new_uuid_v4().substr(0, 8);
    const std::string id = save(server_);
    setup_tables();
    for (const std::string& sql : c.before) {
      const json reply = call("execute_query", {{"id", id}, {"sql", run_text(sql)}});
      EXPECT_EQ(reply.value("ok", false), true) << sql << ": " << reply.dump();
    }
    const std::string sid = to_text(first_cell(id, texts_.session_id));
    const std::string read = sleeping_read();
    auto reading = send("execute_query", {{"id", id}, {"sql", read}});
    EXPECT_TRUE(wait_until([&] { return first_cell(watcher_, texts_.running(read)) == 1; }));
    std::vector<std::future<json>> queued;
    for (const std::string& sql : c.queued) queued.push_back(send("execute_query", {{"id", id}, {"sql", run_text(sql)}}));
    // A session that held nothing is ended once the marker is in, so that
    // the read run again answers at once; one that held something first,
    // since what it holds (a table lock) may keep the marker out.
    if (c.held.empty()) query(watcher_, fmt::format("INSERT INTO marker_{} VALUES (1)", suffix_));
    query(watcher_, texts_.end_session(sid));
    if (!c.held.empty()) query(watcher_, fmt::format("INSERT INTO marker_{} VALUES (1)", suffix_));

    const json read_reply = wait(reading);
    if (c.held.empty()) {
      EXPECT_EQ(read_reply.value("ok", false), true) << read_reply.dump();
      for (auto& run : queued) {
        const json reply = wait(run);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
      }
    } else {
      EXPECT_TRUE(read_reply.value("error", "").starts_with(
          "query failed: the session was lost while this text ran, and with it " + sent_held(c.held)))
          << read_reply.dump();
      for (auto& run : queued) EXPECT_EQ(wait(run), (json{{"ok", false}, {"error", not_run_text(c.held)}}));
    }
    for (const std::string& check : c.checks) EXPECT_EQ(first_cell(watcher_, run_text(check)), 1) << check;
    // Sent after the news: a new session, which holds none of it.
    const std::string renewed = to_text(first_cell(id, texts_.session_id));
    EXPECT_FALSE(renewed.empty());
    if (!c.held.empty()) {
      EXPECT_NE(renewed, sid);
    }
    call("close_connection", {{"id", id}});
    drop_tables();
    return failures() == failed_before;
  }

  void setup_tables() {
    for (const std::string& ddl : postgres() ? std::vector<std::string>{
                                                   "CREATE TABLE public.marker_{0} (a integer)",
                                                   "CREATE TABLE public.t_{0} (a integer)",
                                                   "INSERT INTO public.t_{0} VALUES (100)",
                                                   "CREATE SCHEMA s_{0}",
                                                   "CREATE TABLE s_{0}.t_{0} (a integer)",
                                                   "CREATE FUNCTION public.path_{0}() RETURNS text LANGUAGE sql AS "
                                                   "$$ SELECT set_config('search_path', 's_{0}', false) $$",
                                               }
                                             : std::vector<std::string>{
                                                   "CREATE TABLE marker_{0} (a INT)",
                                                   "CREATE TABLE t_{0} (a INT)",
                                                   "INSERT INTO t_{0} VALUES (100)",
                                                   "CREATE PROCEDURE off_{0}() SET autocommit = 0",
                                               }) {
      query(watcher_, run_text(ddl));
    }
  }

  void drop_tables() {
    for (const std::string& ddl : postgres() ? std::vector<std::string>{
                                                   "DROP SCHEMA s_{0} CASCADE",
                                                   "DROP TABLE public.t_{0}",
                                                   "DROP TABLE public.marker_{0}",
                                                   "DROP FUNCTION public.path_{0}()",
                                               }
                                             : std::vector<std::string>{
                                                   "DROP TABLE t_{0}",
                                                   "DROP TABLE marker_{0}",
                                                   "DROP PROCEDURE off_{0}",
                                               }) {
      query(watcher_, run_text(ddl));
    }
  }

  static std::string to_text(const json& cell) {
    if (cell.is_number()) return std::to_string(cell.get<std::int64_t>());
    return cell.is_string() ? cell.get<std::string>() : std::string();
  }

  void run_table(const std::vector<LossCase>& cases) {
    const int n = trials();
    for (const LossCase& c : cases) {
      int kept = 0;
      for (int trial = 0; trial < n; ++trial) {
        SCOPED_TRACE(fmt::format("{}, trial {}", c.name, trial));
        if (run_case(c)) ++kept;
      }
      report(fmt::format("session news, {}", postgres() ? "PostgreSQL" : "MariaDB"), c.name, kept, n);
    }
  }

  ServerProfile server_;
  KindTexts texts_;
  std::string watcher_;
  std::string suffix_;
};

constexpr const char* kRolledBack = "an open transaction, which the server rolled back";

TEST_P(SessionNews, ALostSessionIsToldToEveryRunSentForItAndOnlyThen) {
  if (postgres()) {
    run_table({
        {"an open transaction, then INSERT and COMMIT queued",
         {"BEGIN", "INSERT INTO public.t_{} VALUES (1)"},
         {"INSERT INTO public.t_{} VALUES (2)", "COMMIT"},
         kRolledBack,
         {"SELECT ((SELECT count(*) FROM public.t_{} WHERE a IN (1, 2)) = 0)::int"}},
        {"SET search_path, then DELETE queued",
         {"SET search_path = s_{}"},
         {"DELETE FROM t_{}"},
         "SET values",
         {"SELECT count(*) FROM public.t_{}"}},
        {"search_path set inside DO",
         {"DO $$ BEGIN EXECUTE 'SET search_path = s_{}'; END $$"},
         {"DELETE FROM t_{}"},
         "SET values",
         {"SELECT count(*) FROM public.t_{}"}},
        {"search_path set by a function", {"SELECT public.path_{}()"}, {"DELETE FROM t_{}"}, "SET values",
         {"SELECT count(*) FROM public.t_{}"}},
        {"set_config called by a quoted name",
         {"SELECT \"set_config\"('search_path', 's_{}', false)"},
         {"DELETE FROM t_{}"},
         "SET values",
         {"SELECT count(*) FROM public.t_{}"}},
        {"CREATE TABLE pg_temp", {"CREATE TABLE pg_temp.x_{} (a integer)"}, {"SELECT 1"}, "temporary tables"},
        {"SELECT INTO pg_temp", {"SELECT 1 AS a INTO pg_temp.y_{}"}, {"SELECT 1"}, "temporary tables"},
        {"DECLARE WITH HOLD", {"DECLARE c_{} CURSOR WITH HOLD FOR SELECT 1"}, {"SELECT 1"}, "cursors kept open"},
        {"LISTEN", {"LISTEN ch_{}"}, {"SELECT 1"}, "LISTEN registrations"},
        {"an advisory lock, which another client takes at once",
         {"SELECT pg_advisory_lock(hashtext('{}'))"},
         {"SELECT 1"},
         "session locks",
         {"SELECT pg_try_advisory_lock(hashtext('{0}'))::int + 0 * pg_advisory_unlock(hashtext('{0}'))::int"}},
        {"SET LOCAL in a committed transaction holds nothing",
         {"BEGIN", "SET LOCAL search_path = s_{}", "COMMIT"},
         {"DELETE FROM t_{}"},
         "",
         {"SELECT 1 - count(*) FROM public.t_{}"}},
    });
  } else {
    run_table({
        {"an open transaction, then INSERT and COMMIT queued",
         {"BEGIN", "INSERT INTO t_{} VALUES (1)"},
         {"INSERT INTO t_{} VALUES (2)", "COMMIT"},
         kRolledBack,
         {"SELECT (SELECT COUNT(*) FROM t_{} WHERE a IN (1, 2)) = 0"}},
        {"autocommit off in an executable comment, then INSERT, ROLLBACK queued",
         {"/*!40101 SET autocommit=0 */", "INSERT INTO t_{} VALUES (1)"},
         {"ROLLBACK"},
         std::string(kRolledBack) + ", and autocommit switched off",
         {"SELECT (SELECT COUNT(*) FROM t_{} WHERE a = 1) = 0"}},
        {"FOREIGN_KEY_CHECKS in an executable comment", {"/*!40014 SET FOREIGN_KEY_CHECKS=0 */"},
         {"DELETE FROM t_{}"}, "SET values", {"SELECT COUNT(*) FROM t_{}"}},
        {"SELECT INTO a variable", {"SELECT 1 INTO @x"}, {"DELETE FROM t_{}"}, "session variables",
         {"SELECT COUNT(*) FROM t_{}"}},
        {"a quoted variable assigned in a SELECT", {"SELECT @'x' := 1"}, {"DELETE FROM t_{}"}, "session variables",
         {"SELECT COUNT(*) FROM t_{}"}},
        {"autocommit back on and a variable in one SET", {"SET autocommit=1, @x=5"}, {"DELETE FROM t_{}"},
         "session variables", {"SELECT COUNT(*) FROM t_{}"}},
        {"LOCK TABLES", {"LOCK TABLES t_{0} WRITE, marker_{0} READ"}, {"SELECT 1"}, "session locks"},
        {"GET_LOCK, which another client takes at once",
         {"SELECT GET_LOCK('l_{}', 0)"},
         {"SELECT 1"},
         "session locks",
         {"SELECT GET_LOCK('l_{0}', 0) + 0 * RELEASE_LOCK('l_{0}')"}},
        {"HANDLER OPEN", {"HANDLER t_{} OPEN"}, {"SELECT 1"}, "session locks"},
        {"a procedure that switches autocommit off", {"CALL off_{}()"}, {"DELETE FROM t_{}"},
         "autocommit switched off and session locks", {"SELECT COUNT(*) FROM t_{}"}},
        {"autocommit off and back on holds nothing",
         {"SET autocommit = 0", "SET autocommit = 1"},
         {"DELETE FROM t_{}"},
         "",
         {"SELECT 1 - COUNT(*) FROM t_{}"}},
    });
  }
}

// Stop during the second statement of a script: what ran before it is said,
// and it stays done.
TEST_P(SessionNews, StopInAScriptSaysWhatRanBeforeIt) {
  if (postgres()) GTEST_SKIP() << "a PostgreSQL text is one statement";
  const std::string id = save(server_);
  suffix_ = util::new_uuid_v4().substr(0, 8);
  query(watcher_, run_text("CREATE TABLE t_{} (a INT)"));
  const int n = trials();
  int kept = 0;
  for (int trial = 0; trial < n; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    const std::string script = run_text("INSERT INTO t_{} VALUES (1); SELECT SLEEP(60)");
    const json reply = stop_when_running(id, script, [&] {
      return first_cell(watcher_, "SELECT COUNT(*) FROM information_schema.processlist WHERE info = 'SELECT SLEEP(60)'") ==
             1;
    });
    EXPECT_EQ(reply, (json{{"ok", false},
                           {"error", "cancelled: query cancelled by user at statement 2 of 2 (statement 1 ran before it)"}}));
    EXPECT_EQ(first_cell(watcher_, run_text("SELECT COUNT(*) FROM t_{}")), trial + 1);
    if (failures() == failed_before) ++kept;
  }
  report("Stop", "MariaDB: Stop in statement 2 of a script", kept, n);
  query(watcher_, run_text("DROP TABLE t_{}"));
}

// Stop while the connection is still being opened ends the connect: the run
// answers that it was cancelled, long before any time-out.
TEST_P(SessionNews, StopWhileConnectingEndsTheConnect) {
  SilentServer listener;
  const std::string id =
      save(server_.kind, "127.0.0.1", listener.port(), server_.user, server_.password, server_.database);
  const int n = trials();
  int kept = 0;
  for (int trial = 0; trial < n; ++trial) {
    const int failed_before = failures();
    auto run = send("execute_query", {{"id", id}, {"sql", "SELECT 1"}});
    // The run is connecting before Stop is sent: Stop reaches it.
    const std::size_t taken = listener.taken();
    EXPECT_TRUE(wait_until([&] { return listener.taken() > taken; }));
    EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
    EXPECT_EQ(wait(run), (json{{"ok", false}, {"error", "cancelled: query cancelled by user"}}));
    if (failures() == failed_before) ++kept;
  }
  report("Stop", fmt::format("{}: Stop while connecting", postgres() ? "PostgreSQL" : "MariaDB"), kept, n);
}

// Stop whose cancel needs a new connection that comes late (a proxy holds
// it): the statement ends on its own first and answers its own result, the
// cancel is never sent, and the next run, running when the connection
// finally comes, is untouched.
TEST_P(SessionNews, AStopWhoseCancelComesLateReachesNoLaterRun) {
  const int n = trials();
  int kept = 0;
  for (int trial = 0; trial < n; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    suffix_ = util::new_uuid_v4().substr(0, 8);
    query(watcher_, run_text("CREATE TABLE late_{} (a integer)"));
    LoopbackProxy proxy(server_.host, server_.port);
    const std::string id = save(server_, "127.0.0.1", proxy.port());
    EXPECT_EQ(first_cell(id, "SELECT 1"), 1);  // the user's session, the pool's only connection
    const std::string sleep =
        run_text(postgres() ? "SELECT pg_sleep(1.5) IS NULL AS late_{}" : "SELECT SLEEP(1.5) AS late_{}");
    auto sleeping = send("execute_query", {{"id", id}, {"sql", sleep}});
    ASSERT_TRUE(wait_until([&] { return first_cell(watcher_, texts_.running(sleep)) == 1; }));
    // The next link to say anything is the cancel's: its answers are held.
    proxy.arm({{}, 1}, LoopbackProxy::Action::hold_answer);
    auto stop = send("cancel_query", {{"id", id}});
    const json slept = wait(sleeping);
    EXPECT_EQ(slept.value("ok", false), true) << slept.dump();
    const std::string next = run_text(postgres() ? "INSERT INTO late_{} SELECT 1 FROM pg_sleep(1.5)"
                                                 : "INSERT INTO late_{} SELECT SLEEP(1.5) + 1");
    auto inserting = send("execute_query", {{"id", id}, {"sql", next}});
    ASSERT_TRUE(wait_until([&] { return first_cell(watcher_, texts_.running(next)) == 1; }));
    proxy.release_held();  // the cancel's connection comes while the next run runs
    const json inserted = wait(inserting);
    EXPECT_EQ(inserted.value("ok", false), true) << inserted.dump();
    wait(stop);
    EXPECT_EQ(first_cell(watcher_, run_text("SELECT count(*) FROM late_{}")), 1);
    call("close_connection", {{"id", id}});
    query(watcher_, run_text("DROP TABLE late_{}"));
    if (failures() == failed_before) ++kept;
  }
  report("Stop", fmt::format("{}: a late cancel link", postgres() ? "PostgreSQL" : "MariaDB"), kept, n);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SessionNews, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PostgreSQL" : "MariaDB"; });

}  // namespace
}  // namespace ostrafel::testing
