// The page's catalogue queries through the dispatcher, on PostgreSQL and on
// MariaDB, beside a user's session that holds an open transaction: a
// catalogue query answers from another server session while the user's
// statement runs, and outside the user's transaction; the loss of the user's
// session stays news for the user's next run, also when a catalogue query's
// own acquire found it; and a catalogue query whose connection is killed
// takes only that connection with it. The server's session ids
// (pg_backend_pid(), CONNECTION_ID()) and what another profile's session
// reads are the evidence.

#include "src/db/pool.hpp"
#include "src/db/run_outcome.hpp"
#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

using nlohmann::json;

namespace ostrafel::testing {
namespace {

// How a kind's server is reached and asked about its sessions.
struct PostgresCatalogue {
  static constexpr auto read = &read_postgres_server;
  static constexpr const char* server = "PostgreSQL";
  static constexpr const char* session_id = "SELECT pg_backend_pid()";
  static constexpr const char* sleep = "SELECT pg_sleep(30) AS {}";
  // The sessions running exactly the text.
  static constexpr const char* running =
      "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query = '{}'";
  static constexpr const char* session_running = "SELECT pid FROM pg_stat_activity WHERE query = '{}'";
  static constexpr const char* exists = "SELECT count(*) FROM pg_stat_activity WHERE pid = {}";
  static constexpr const char* end_session = "SELECT pg_terminate_backend({})";
};
struct MySqlCatalogue {
  static constexpr auto read = &read_mysql_server;
  static constexpr const char* server = "MariaDB";
  static constexpr const char* session_id = "SELECT CONNECTION_ID()";
  static constexpr const char* sleep = "SELECT SLEEP(30) AS {}";
  static constexpr const char* running = "SELECT COUNT(*) FROM information_schema.processlist WHERE info = '{}'";
  static constexpr const char* session_running = "SELECT id FROM information_schema.processlist WHERE info = '{}'";
  static constexpr const char* exists = "SELECT COUNT(*) FROM information_schema.processlist WHERE id = {}";
  static constexpr const char* end_session = "KILL {}";
};

template <typename Kind>
class CatalogueQuery : public ServerRoad<Kind::read> {
 protected:
  using Road = ServerRoad<Kind::read>;

  void SetUp() override {
    Road::SetUp();
    if (this->IsSkipped() || this->HasFatalFailure()) return;
    locker_ = this->save(this->server_);
    suffix_ = util::new_uuid_v4().substr(0, 8);
    table_ = fmt::format("cat_rows_{}", suffix_);
    lock_ = fmt::format("cat_lock_{}", suffix_);
    this->query(this->watcher_, fmt::format("CREATE TABLE {} (a integer)", table_));
    this->query(this->watcher_, fmt::format("CREATE TABLE {} (id integer PRIMARY KEY, n integer)", lock_));
    this->query(this->watcher_, fmt::format("INSERT INTO {} VALUES (1, 0)", lock_));
  }

  void TearDown() override {
    if (!table_.empty()) {
      this->call("execute_query", {{"id", this->watcher_}, {"sql", fmt::format("DROP TABLE {}", table_)}});
      this->call("execute_query", {{"id", this->watcher_}, {"sql", fmt::format("DROP TABLE {}", lock_)}});
    }
    Road::TearDown();
  }

  std::future<json> send_catalogue(const std::string& sql) {
    return this->send("catalogue_query", {{"id", this->id_}, {"sql", sql}});
  }

  // The first row of a catalogue query's answer (a failed one fails the test).
  json catalogue_row(std::future<json>& sent) {
    const json reply = this->wait(sent);
    if (!reply.contains("value") || reply["value"]["results"].empty() ||
        reply["value"]["results"][0]["rows"].empty()) {
      ADD_FAILURE() << "catalogue query: " << reply.dump();
      return nullptr;
    }
    return reply["value"]["results"][0]["rows"][0];
  }
  json catalogue_row(const std::string& sql) {
    auto sent = send_catalogue(sql);
    return catalogue_row(sent);
  }

  std::int64_t session(const std::string& id) {
    const json cell = this->first_cell(id, Kind::session_id);
    return cell.is_number() ? cell.get<std::int64_t>() : -1;
  }

  // How many sessions the watcher sees running exactly `sql`.
  json running(const std::string& sql) { return this->first_cell(this->watcher_, fmt::format(fmt::runtime(Kind::running), sql)); }

  // The watcher ends server session `sid` and waits until it is gone.
  [[nodiscard]] bool end_session(std::int64_t sid) {
    this->query(this->watcher_, fmt::format(fmt::runtime(Kind::end_session), sid));
    return wait_until([&] { return this->first_cell(this->watcher_, fmt::format(fmt::runtime(Kind::exists), sid)) == 0; });
  }

  // How many rows with `a` the watcher reads: what the user committed.
  json seen(int a) { return this->first_cell(this->watcher_, fmt::format("SELECT COUNT(*) FROM {} WHERE a = {}", table_, a)); }

  // The locker holds the lock row until release_lock().
  void take_lock() {
    this->query(locker_, "BEGIN");
    this->query(locker_, fmt::format("SELECT n FROM {} WHERE id = 1 FOR UPDATE", lock_));
  }
  void release_lock() { this->query(locker_, "COMMIT"); }

  std::string locker_, suffix_, table_, lock_;
};

using CatalogueKinds = ::testing::Types<PostgresCatalogue, MySqlCatalogue>;
TYPED_TEST_SUITE(CatalogueQuery, CatalogueKinds, ServerNames);

// The user's session inside a transaction runs a statement that waits for a
// lock: a catalogue query answers meanwhile, from another server session that
// does not see the user's uncommitted row; the user's statement goes on, ends
// once the lock is let go, and the user's COMMIT commits on the same session.
TYPED_TEST(CatalogueQuery, AnswersBesideTheUsersRunningStatementOutsideTheirTransaction) {
  this->query(this->id_, "BEGIN");
  this->query(this->id_, fmt::format("INSERT INTO {} VALUES (1)", this->table_));
  const std::int64_t user = this->session(this->id_);
  this->take_lock();
  const std::string waiting = fmt::format("UPDATE {} SET n = n + 1 WHERE id = 1", this->lock_);
  auto update = this->send("execute_query", {{"id", this->id_}, {"sql", waiting}});
  ASSERT_TRUE(wait_until([&] { return this->running(waiting) == 1; }));

  const json row = this->catalogue_row(fmt::format("{}, (SELECT COUNT(*) FROM {})", TypeParam::session_id, this->table_));
  ASSERT_TRUE(row.is_array());
  EXPECT_NE(row.at(0), user);
  EXPECT_EQ(row.at(1), 0);
  // The user's statement is still where it was.
  EXPECT_EQ(this->running(waiting), 1);
  EXPECT_EQ(this->seen(1), 0);

  this->release_lock();
  const json updated = this->wait(update);
  EXPECT_EQ(updated.value("ok", false), true) << updated.dump();
  EXPECT_EQ(this->session(this->id_), user);
  this->query(this->id_, "COMMIT");
  EXPECT_EQ(this->seen(1), 1);
  EXPECT_EQ(this->first_cell(this->watcher_, fmt::format("SELECT n FROM {} WHERE id = 1", this->lock_)), 1);
}

// The user's session, inside a transaction, is ended by another client. The
// catalogue queries that follow answer from a live session and leave the
// news to the user: their next run says the session was lost with its
// transaction, and the run after it works. With every other place of the id's
// pool taken (by catalogue queries that wait for a lock), the next catalogue
// query can only be offered the user's dead session: it finds the loss, and
// still leaves the news to the user.
TYPED_TEST(CatalogueQuery, TheLossOfTheUsersSessionIsTheirNextRunsNews) {
  struct Case {
    std::string name;
    std::size_t busy;  // catalogue queries waiting for the lock meanwhile
  };
  const std::vector<Case> cases = {
      {"with room in the pool", 0},
      {"with every other place of the pool taken", db::PoolSettings{}.max_connections - 1},
  };
  const std::string told = db::session_lost_text({.held = db::SessionState::transaction});
  int a = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++a;
    this->query(this->id_, "BEGIN");
    this->query(this->id_, fmt::format("INSERT INTO {} VALUES ({})", this->table_, a));
    const std::int64_t lost = this->session(this->id_);

    const std::string locking = fmt::format("SELECT n FROM {} WHERE id = 1 FOR UPDATE", this->lock_);
    std::vector<std::future<json>> waiting;
    if (c.busy > 0) {
      this->take_lock();
      for (std::size_t i = 0; i < c.busy; ++i) waiting.push_back(this->send_catalogue(locking));
      ASSERT_TRUE(wait_until([&] { return this->running(locking) == static_cast<int>(c.busy); }));
    }
    ASSERT_TRUE(this->end_session(lost));

    auto first = this->send_catalogue(TypeParam::session_id);
    // Let go of the others, so that it is answered whichever connection the
    // pool gives it.
    if (c.busy > 0) this->release_lock();
    for (auto& w : waiting) EXPECT_TRUE(this->catalogue_row(w).is_array());
    const json by_first = this->catalogue_row(first);
    ASSERT_TRUE(by_first.is_array());
    EXPECT_NE(by_first.at(0), lost);
    const json again = this->catalogue_row(TypeParam::session_id);
    ASSERT_TRUE(again.is_array());
    EXPECT_NE(again.at(0), lost);

    EXPECT_EQ(this->call("execute_query", {{"id", this->id_}, {"sql", TypeParam::session_id}}),
              (json{{"ok", false}, {"error", told}}));
    const std::int64_t renewed = this->session(this->id_);
    EXPECT_NE(renewed, lost);
    EXPECT_EQ(this->session(this->id_), renewed);
    EXPECT_EQ(this->seen(a), 0);
  }
}

// A catalogue query's connection is killed while its statement runs: the
// query fails, and nothing else of the id goes with it: the user's session
// keeps its open transaction, and its COMMIT commits.
TYPED_TEST(CatalogueQuery, AKilledCatalogueConnectionTakesOnlyItself) {
  this->query(this->id_, "BEGIN");
  this->query(this->id_, fmt::format("INSERT INTO {} VALUES (2)", this->table_));
  const std::int64_t user = this->session(this->id_);

  const std::string sleep = fmt::format(fmt::runtime(TypeParam::sleep), fmt::format("cat_{}", this->suffix_));
  auto sleeping = this->send_catalogue(sleep);
  ASSERT_TRUE(wait_until([&] { return this->running(sleep) == 1; }));
  const json victim = this->first_cell(this->watcher_, fmt::format(fmt::runtime(TypeParam::session_running), sleep));
  ASSERT_TRUE(victim.is_number()) << victim.dump();
  EXPECT_NE(victim, user);
  ASSERT_TRUE(this->end_session(victim.get<std::int64_t>()));
  const json failed = this->wait(sleeping);
  EXPECT_EQ(failed.value("ok", true), false) << failed.dump();

  EXPECT_EQ(this->session(this->id_), user);
  EXPECT_EQ(this->first_cell(this->id_, fmt::format("SELECT COUNT(*) FROM {} WHERE a = 2", this->table_)), 1);
  EXPECT_EQ(this->seen(2), 0);
  this->query(this->id_, "COMMIT");
  EXPECT_EQ(this->seen(2), 1);
  // The id goes on answering catalogue queries.
  const json after = this->catalogue_row(TypeParam::session_id);
  ASSERT_TRUE(after.is_array());
  EXPECT_NE(after.at(0), victim);
}

}  // namespace
}  // namespace ostrafel::testing
