// Answers that never come, on PostgreSQL and MariaDB through the dispatcher:
// a loopback proxy between the program and the real server holds the
// server's answer back and cuts the link, or cuts it before the text reaches
// the server, or the server itself ends the session mid-statement. Each
// statement's effect is counted by an independent client (the servers' own
// command-line clients): a statement that may write is never run twice, and
// its answer says that its outcome is unknown, or, where nothing of it
// reached the server, that nothing was re-run; plain reads are run again
// and answered.

#include "src/db/run_outcome.hpp"
#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/loopback_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using nlohmann::json;

namespace ostrafel::testing {
namespace {

// Each case runs once; OSTRAFEL_TRIALS runs each that many times.
const int kTrials = [] {
  const char* set = std::getenv("OSTRAFEL_TRIALS");
  const int n = set ? std::atoi(set) : 1;
  return n > 0 ? n : 1;
}();
constexpr const char* kStale = "The connection went stale and was re-established. Nothing was re-run";

enum class Kind { postgres, mariadb };

const char* name_of(Kind kind) { return kind == Kind::postgres ? "PostgreSQL" : "MariaDB"; }

// How the link goes.
enum class Loss {
  answer_cut,       // the text reaches the server, which carries it out; its answer is held and the link cut
  cut_before_text,  // the link is cut instead of passing the bytes of the text on
  cut_before_id,    // the link is cut instead of passing the run's session-id question on
  server_ends,      // the server ends the session while the statement runs (terminated, killed)
};

const char* name_of(Loss loss) {
  switch (loss) {
    case Loss::answer_cut: return "answer held, link cut";
    case Loss::cut_before_text: return "link cut before the text";
    case Loss::cut_before_id: return "link cut before the session-id question";
    case Loss::server_ends: return "session ended by the server";
  }
  return "";
}

enum class Answer { outcome_unknown, stale, rows };

struct Case {
  Kind kind;
  std::string sql;
  Loss loss;
  Answer answer;
  std::string effect;            // the independent client's count of what the statement did
  int effect_after = 0;          // the count after the case
  std::vector<std::string> before = {};  // run on the id first
  bool next_run_plain = false;   // the id's next run answers as usual
  std::string next_run_lost = {};  // what the id's next run says the lost session held, running nothing
};

// The bytes by which a client's message carries `sql`: PostgreSQL's Parse of
// the unnamed statement, MySQL's COM_QUERY.
std::string text_message(Kind kind, const std::string& sql) {
  if (kind == Kind::postgres) return std::string(1, '\0') + sql + std::string(1, '\0');
  return std::string(1, '\x03') + sql;
}

// A read that sleeps while the table is empty, with the session it ran on.
constexpr const char* kPgSleepingRead =
    "SELECT count(*) AS n, pg_backend_pid() AS pid, pg_sleep(CASE WHEN count(*) = 0 THEN 60 ELSE 0 END) IS NULL "
    "FROM wt";

// PostgreSQL's Execute of the unnamed portal, all rows: what runs a prepared
// statement.
const std::string kPgExecute("E\0\0\0\x09\0\0\0\0\0", 10);

class LostAnswers : public CommandRoad {
 protected:
  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ServerProfile pg, my;
    read_postgres_server(pg);
    read_mysql_server(my);
    if (IsSkipped() || HasFatalFailure()) return;
    pg_ = Server{pg.host, pg.port, pg.user, pg.password};
    my_ = Server{my.host, my.port, my.user, my.password};
    database_ = fmt::format("lost_{}", util::new_uuid_v4().substr(0, 8));
    ASSERT_TRUE(cli(Kind::postgres, fmt::format("CREATE DATABASE {}", database_), "postgres"));
    ASSERT_TRUE(cli(Kind::mariadb, fmt::format("CREATE DATABASE {}", database_), ""));
    ASSERT_TRUE(cli(Kind::postgres,
                    "CREATE TABLE wt (a integer);\n"
                    "CREATE FUNCTION w() RETURNS integer LANGUAGE sql AS 'INSERT INTO wt VALUES (1) RETURNING 1';\n"
                    "CREATE TABLE c2 (a integer);\n"
                    "CREATE SEQUENCE s;\n"
                    "CREATE VIEW v AS SELECT w() AS a;\n"
                    "CREATE FUNCTION public.length(integer) RETURNS integer LANGUAGE sql AS "
                    "'INSERT INTO wt VALUES (1) RETURNING 1';\n"
                    "CREATE DOMAIN dw AS integer CHECK (w() > 0);\n"));
    ASSERT_TRUE(cli(Kind::mariadb,
                    "CREATE TABLE wt (a INT);\n"
                    "CREATE TABLE c2 (a INT);\n"
                    "DELIMITER //\n"
                    "CREATE FUNCTION w() RETURNS INT MODIFIES SQL DATA BEGIN INSERT INTO wt VALUES (1); RETURN 1; END//\n"
                    "DELIMITER ;\n"
                    "CREATE VIEW v AS SELECT w() AS a;\n"));
  }

  void TearDown() override {
    if (!database_.empty()) {
      for (const auto& id : ids_) state_.registry->discard_connection(id);
      cli(Kind::postgres, fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", database_), "postgres");
      cli(Kind::mariadb, fmt::format("DROP DATABASE IF EXISTS {}", database_), "");
    }
    CommandRoad::TearDown();
  }

  struct Server {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
  };

  const Server& server(Kind kind) const { return kind == Kind::postgres ? pg_ : my_; }

  // Runs `sql` with the server's own command-line client, in the test's
  // database unless told otherwise; its output, or none when it failed.
  std::optional<std::string> cli(Kind kind, const std::string& sql, std::optional<std::string> database = {}) {
    const Server& s = server(kind);
    const std::string db = database.value_or(database_);
    const std::string file = (root_ / fmt::format("cli_{}.sql", ++cli_runs_)).string();
    std::ofstream(file) << sql << "\n";
    const std::string command =
        kind == Kind::postgres
            ? fmt::format("PGPASSWORD='{}' psql -X -q -At -v ON_ERROR_STOP=1 -h {} -p {} -U {} -d {} -f {} 2>&1",
                          s.password, s.host, s.port, s.user, db.empty() ? "postgres" : db, file)
            : fmt::format("mariadb --no-defaults -N -B -h {} -P {} -u {} --password='{}' {} < {} 2>&1", s.host,
                          s.port, s.user, s.password, db, file);
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) {
      ADD_FAILURE() << name_of(kind) << " client failed on: " << sql << "\n" << out;
      return std::nullopt;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // The independent client's count; -1 when it cannot say.
  int count(Kind kind, const std::string& sql) {
    const auto out = cli(kind, sql);
    try {
      return out ? std::stoi(*out) : -1;
    } catch (const std::exception&) {
      ADD_FAILURE() << sql << ": " << *out;
      return -1;
    }
  }

  void reset(Kind kind) {
    if (kind == Kind::postgres) {
      cli(kind, "TRUNCATE wt; DELETE FROM c2; INSERT INTO c2 VALUES (0); ALTER SEQUENCE s RESTART;");
    } else {
      cli(kind, "TRUNCATE wt; DELETE FROM c2; INSERT INTO c2 VALUES (0); DROP SEQUENCE IF EXISTS s; "
                "CREATE SEQUENCE s NOCACHE;");
    }
  }

  // The session id of the session whose statement `sql` sleeps now, by the
  // server's own list of sessions; empty when there is none.
  std::string sleeping(Kind kind, const std::string& sql) {
    const auto out = cli(kind, kind == Kind::postgres
                                   ? fmt::format("SELECT pid FROM pg_stat_activity WHERE wait_event = 'PgSleep' AND "
                                                 "datname = current_database() AND query = '{}'",
                                                 sql)
                                   : fmt::format("SELECT id FROM information_schema.processlist WHERE state = "
                                                 "'User sleep' AND db = DATABASE() AND info = '{}'",
                                                 sql));
    return out.value_or("");
  }

  // The answer's rows are a second run's: on another session than the one
  // that was ended (the answer's second column).
  static void expect_answered_on_another_session(const json& reply, const std::string& ended) {
    const json& row = reply["value"]["results"][0]["rows"][0];
    EXPECT_EQ(row[0], 1) << reply.dump();
    EXPECT_TRUE(row[1].is_number() && std::to_string(row[1].get<std::int64_t>()) != ended) << reply.dump();
  }

  std::string save_through(Kind kind, const LoopbackProxy& proxy) {
    const Server& s = server(kind);
    return save(kind == Kind::postgres ? "postgres" : "mysql", "127.0.0.1", proxy.port(), s.user, s.password,
                database_);
  }

  // One trial of a case; whether everything held.
  bool run_case(const Case& c) {
    const int failed_before = failures();
    reset(c.kind);
    const Server& s = server(c.kind);
    LoopbackProxy proxy(s.host, s.port);
    const std::string id = save_through(c.kind, proxy);
    for (const std::string& sql : c.before) query(id, sql);

    switch (c.loss) {
      case Loss::answer_cut:
        proxy.hold_answer_after(c.kind == Kind::postgres
                                    ? std::vector<std::string>{text_message(c.kind, c.sql), kPgExecute}
                                    : std::vector<std::string>{text_message(c.kind, c.sql)});
        break;
      case Loss::cut_before_text: proxy.cut_before({text_message(c.kind, c.sql)}); break;
      case Loss::cut_before_id:
        proxy.cut_before({text_message(c.kind, c.kind == Kind::postgres
                                                   ? "SELECT pg_backend_pid()"
                                                   : "SELECT CONNECTION_ID(), @@SESSION.sql_mode")});
        break;
      case Loss::server_ends: break;
    }
    auto run = send("execute_query", {{"id", id}, {"sql", c.sql}});
    std::string session;
    if (c.loss == Loss::server_ends) {
      EXPECT_TRUE(wait_until([&] { return !(session = sleeping(c.kind, c.sql)).empty(); }));
      // What the statement waits for is there when it runs again.
      cli(c.kind, "INSERT INTO wt VALUES (1)");
      cli(c.kind, c.kind == Kind::postgres ? fmt::format("SELECT pg_terminate_backend({})", session)
                                           : fmt::format("KILL {}", session));
    } else {
      EXPECT_TRUE(proxy.wait_until_fired());
      if (c.loss == Loss::answer_cut) {
        // The server has carried the statement out before the link goes.
        if (c.effect_after > 0) EXPECT_TRUE(wait_until([&] { return count(c.kind, c.effect) == c.effect_after; }));
        proxy.cut_held();
      }
    }
    const json reply = wait(run);
    switch (c.answer) {
      case Answer::outcome_unknown: {
        const std::string error = reply.value("error", "");
        EXPECT_NE(error.find(db::kOutcomeUnknownText), std::string::npos) << reply.dump();
        EXPECT_EQ(error.find("not run"), std::string::npos) << error;
        EXPECT_EQ(error.find("nothing was run"), std::string::npos) << error;
        EXPECT_EQ(error.find("rolled back"), std::string::npos) << error;
        EXPECT_EQ(error.find("re-run"), std::string::npos) << error;
        break;
      }
      case Answer::stale: EXPECT_TRUE(reply.value("error", "").starts_with(kStale)) << reply.dump(); break;
      case Answer::rows:
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        EXPECT_FALSE(reply["value"]["results"][0]["rows"].empty()) << reply.dump();
        if (c.loss == Loss::server_ends) expect_answered_on_another_session(reply, session);
        break;
    }
    if (!c.effect.empty()) EXPECT_EQ(count(c.kind, c.effect), c.effect_after);
    if (c.next_run_plain) EXPECT_EQ(first_cell(id, "SELECT 1"), 1);
    // What the lost session held is said with the answer, which was sent
    // for it; the run sent after that answer starts on a new session.
    if (!c.next_run_lost.empty()) {
      EXPECT_NE(reply.value("error", "").find("and with it " + c.next_run_lost), std::string::npos) << reply.dump();
      EXPECT_EQ(first_cell(id, "SELECT 1"), 1);
    }
    call("close_connection", {{"id", id}});
    return failures() == failed_before;
  }

  // Points the independent PostgreSQL client at another server and
  // database for as long as it lives.
  class OtherPostgres {
   public:
    OtherPostgres(LostAnswers& test, Server server, std::string database)
        : test_(test), server_(std::exchange(test.pg_, std::move(server))),
          database_(std::exchange(test.database_, std::move(database))) {}
    ~OtherPostgres() {
      test_.pg_ = server_;
      test_.database_ = database_;
    }
    OtherPostgres(const OtherPostgres&) = delete;
    OtherPostgres& operator=(const OtherPostgres&) = delete;

   private:
    LostAnswers& test_;
    Server server_;
    std::string database_;
  };

  Server pg_, my_;
  std::string database_;
  int cli_runs_ = 0;
};

TEST_F(LostAnswers, AStatementThatMayWriteRunsOnceAndItsAnswerSaysWhatIsKnown) {
  const std::string rows = "SELECT count(*) FROM wt";
  const std::string pg_sequence = "SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM s";
  const std::string my_sequence = "SELECT next_not_cached_value - 1 FROM s";
  const std::string added = "SELECT a FROM c2";
  const Case cases[] = {
      // Written and carried out, the answer lost.
      {Kind::postgres, "INSERT INTO wt VALUES (1)", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "UPDATE c2 SET a = a + 10", Loss::answer_cut, Answer::outcome_unknown, added, 10},
      {Kind::postgres, "COMMIT", Loss::answer_cut, Answer::outcome_unknown, rows, 1,
       {"BEGIN", "INSERT INTO wt VALUES (1)"}, true},
      {Kind::postgres, "SELECT w()", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "VALUES (w())", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "EXPLAIN ANALYZE SELECT w()", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "SELECT nextval('s')", Loss::answer_cut, Answer::outcome_unknown, pg_sequence, 1},
      // Reads by their words that write: run again only where the server
      // refuses every write, which it does here.
      {Kind::postgres, "SELECT * FROM v", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "TABLE v", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "SELECT length(1)", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "SELECT CAST(1 AS dw)", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres, "SELECT 1 --c\r, w()", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::postgres,
       "WITH a AS (SELECT '\\'' ), d AS (INSERT INTO wt VALUES (1) RETURNING 1) SELECT 1 FROM a, d -- '",
       Loss::answer_cut, Answer::outcome_unknown, rows, 1, {"SET standard_conforming_strings = off"}, false,
       "SET values"},
      {Kind::mariadb, "INSERT INTO wt VALUES (1)", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::mariadb, "UPDATE c2 SET a = a + 10", Loss::answer_cut, Answer::outcome_unknown, added, 10},
      {Kind::mariadb, "COMMIT", Loss::answer_cut, Answer::outcome_unknown, rows, 1,
       {"BEGIN", "INSERT INTO wt VALUES (1)"}, true},
      {Kind::mariadb, "SELECT w()", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::mariadb, "SET @x = w()", Loss::answer_cut, Answer::outcome_unknown, rows, 1, {}, false,
       "session variables"},
      {Kind::mariadb, "SELECT NEXTVAL(s)", Loss::answer_cut, Answer::outcome_unknown, my_sequence, 1},
      {Kind::mariadb, "SELECT * FROM v", Loss::answer_cut, Answer::outcome_unknown, rows, 1},
      {Kind::mariadb, "SELECT '\\'; INSERT INTO wt VALUES (1); SELECT 1; -- '", Loss::answer_cut,
       Answer::outcome_unknown, rows, 1, {"SET sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')"}},
      {Kind::mariadb, "SELECT 1 AS \"\\\"; INSERT INTO wt VALUES (1); SELECT 1; -- \"", Loss::answer_cut,
       Answer::outcome_unknown, rows, 1, {"SET sql_mode = CONCAT(@@sql_mode, ',ANSI_QUOTES')"}},
      // Plain reads run again and are answered.
      {Kind::postgres, "SELECT 1", Loss::answer_cut, Answer::rows, "", 0},
      {Kind::postgres, "SELECT count(*) FROM wt", Loss::answer_cut, Answer::rows, "", 0},
      {Kind::postgres, "SELECT now()", Loss::answer_cut, Answer::rows, "", 0},
      {Kind::mariadb, "SELECT 1", Loss::answer_cut, Answer::rows, "", 0},
      {Kind::mariadb, "SELECT count(*) FROM wt", Loss::answer_cut, Answer::rows, "", 0},
      {Kind::mariadb, "SELECT now()", Loss::answer_cut, Answer::rows, "", 0},
      // The server ends the session mid-read (as a fast shutdown does): a
      // lost connection, and the read runs again.
      {Kind::postgres, kPgSleepingRead, Loss::server_ends, Answer::rows, "", 0},
      {Kind::mariadb,
       "SELECT COUNT(*) AS n, CONNECTION_ID() AS id, SLEEP(IF(COUNT(*) = 0, 60, 0)) FROM wt", Loss::server_ends,
       Answer::rows, "", 0},
      // Nothing of the statement reached the server: nothing ran, and the
      // answer says so; a read runs again.
      {Kind::postgres, "INSERT INTO wt VALUES (1)", Loss::cut_before_id, Answer::stale, rows, 0},
      {Kind::postgres, "INSERT INTO wt VALUES (1)", Loss::cut_before_text, Answer::stale, rows, 0},
      {Kind::postgres, "SELECT 1", Loss::cut_before_id, Answer::rows, "", 0},
      {Kind::postgres, "SELECT 1", Loss::cut_before_text, Answer::rows, "", 0},
      {Kind::mariadb, "INSERT INTO wt VALUES (1)", Loss::cut_before_id, Answer::stale, rows, 0},
      {Kind::mariadb, "SELECT 1", Loss::cut_before_id, Answer::rows, "", 0},
      // The client wrote the text to its socket: it cannot know that the
      // server never got it.
      {Kind::mariadb, "INSERT INTO wt VALUES (1)", Loss::cut_before_text, Answer::outcome_unknown, rows, 0},
  };
  for (const Case& c : cases) {
    const std::string name = fmt::format("{}, {}: {}", name_of(c.kind), name_of(c.loss), c.sql);
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", name, trial));
      if (run_case(c)) ++kept;
    }
    report("lost answers", name, kept, kTrials);
  }
}

// A COMMIT whose answer is held back, then Stop: the connection cannot read
// its statement's end in time and is closed. The transaction was committed,
// so nothing says that it was rolled back; the next run says that the
// outcome is unknown.
TEST_F(LostAnswers, AStoppedCommitWhoseAnswerNeverCameIsNeverSaidToBeRolledBack) {
  state_.stop_settle_limit = std::chrono::milliseconds(1000);
  for (const Kind kind : {Kind::postgres, Kind::mariadb}) {
    int kept = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("{}, trial {}", name_of(kind), trial));
      const int failed_before = failures();
      reset(kind);
      LoopbackProxy proxy(server(kind).host, server(kind).port);
      const std::string id = save_through(kind, proxy);
      query(id, "BEGIN");
      query(id, "INSERT INTO wt VALUES (1)");
      proxy.hold_answer_after(kind == Kind::postgres ? std::vector<std::string>{text_message(kind, "COMMIT"), kPgExecute}
                                                     : std::vector<std::string>{text_message(kind, "COMMIT")});
      auto run = send("execute_query", {{"id", id}, {"sql", "COMMIT"}});
      EXPECT_TRUE(proxy.wait_until_fired());
      EXPECT_TRUE(wait_until([&] { return count(kind, "SELECT count(*) FROM wt") == 1; }));
      EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
      const json stopped = wait(run);
      EXPECT_EQ(stopped.value("error", "").find("rolled back"), std::string::npos) << stopped.dump();
      const json next = call("execute_query", {{"id", id}, {"sql", "SELECT 1"}});
      const std::string said = next.value("error", "");
      EXPECT_NE(said.find(db::kOutcomeUnknownText), std::string::npos) << next.dump();
      EXPECT_EQ(said.find("rolled back"), std::string::npos) << next.dump();
      EXPECT_EQ(count(kind, "SELECT count(*) FROM wt"), 1);
      call("close_connection", {{"id", id}});
      if (failures() == failed_before) ++kept;
    }
    report("lost answers", fmt::format("{}, COMMIT held back, then Stop", name_of(kind)), kept, kTrials);
  }
}

// A fast restart of the server while a read runs: the server ends the
// session (SQLSTATE 57P01), which is a lost connection, and the read runs
// again on the restarted server. On a server of the test's own, so that no
// other suite sees the restart.
TEST_F(LostAnswers, AFastRestartDuringAReadIsALostConnectionAndTheReadRunsAgain) {
  TlsServers servers;
  const std::uint16_t port = servers.start("postgres");
  const std::string data = servers.data_folder("postgres");
  const std::string pg_ctl = "runuser -u postgres -- /usr/lib/postgresql/15/bin/pg_ctl -D " + data + " -w -t 60 ";
  struct StopServer {
    std::string command;
    ~StopServer() { (void)std::system(command.c_str()); }
  } stop_server{pg_ctl + "-m fast stop >/dev/null 2>&1"};
  env_.set("PGSSLMODE", "disable");
  const OtherPostgres own(*this, Server{"127.0.0.1", port, "tls", "tls-pw"}, "postgres");
  ASSERT_TRUE(cli(Kind::postgres, "CREATE TABLE wt (a integer)"));
  const std::string id = save("postgres", "127.0.0.1", port, "tls", "tls-pw", "postgres");
  const std::string read = kPgSleepingRead;
  int answered = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(fmt::format("trial {}", trial));
    const int failed_before = failures();
    ASSERT_TRUE(cli(Kind::postgres, "TRUNCATE wt"));
    auto run = send("execute_query", {{"id", id}, {"sql", read}});
    std::string session;
    ASSERT_TRUE(wait_until([&] { return !(session = sleeping(Kind::postgres, read)).empty(); }));
    // The running read took its snapshot before this row: it sleeps on.
    ASSERT_TRUE(cli(Kind::postgres, "INSERT INTO wt VALUES (1)"));
    ASSERT_EQ(std::system((pg_ctl + "-m fast restart >/dev/null 2>&1").c_str()), 0);
    const json reply = wait(run);
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    expect_answered_on_another_session(reply, session);
    if (failures() == failed_before) ++answered;
  }
  report("lost answers", "PostgreSQL: pg_ctl restart -m fast during a read", answered, kTrials);
  call("close_connection", {{"id", id}});
}

// A PREPARE TRANSACTION that the server answers with ROLLBACK (the
// transaction had failed) fails like such a COMMIT.
TEST_F(LostAnswers, PrepareTransactionInAFailedTransactionFails) {
  const std::string id = save("postgres", pg_.host, pg_.port, pg_.user, pg_.password, database_);
  query(id, "BEGIN");
  query(id, "INSERT INTO wt VALUES (1)");
  EXPECT_EQ(call("execute_query", {{"id", id}, {"sql", "SELECT 1 / 0"}}).value("ok", true), false);
  EXPECT_EQ(error_of("execute_query", {{"id", id}, {"sql", "PREPARE TRANSACTION 'x'"}}),
            "query failed: the server rolled the transaction back instead of preparing it (a statement in the "
            "transaction had failed or was cancelled)");
  EXPECT_EQ(count(Kind::postgres, "SELECT count(*) FROM pg_prepared_xacts WHERE gid = 'x'"), 0);
  EXPECT_EQ(count(Kind::postgres, "SELECT count(*) FROM wt"), 0);
  EXPECT_EQ(first_cell(id, "SELECT 1"), 1);  // the session is out of the transaction
}

}  // namespace
}  // namespace ostrafel::testing
