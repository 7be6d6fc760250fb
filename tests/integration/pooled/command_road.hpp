#pragma once
// The whole road through the real dispatcher for PostgreSQL and MySQL
// profiles: a store folder of the test's own, the keyring of scripts/test-env
// for the saved passwords, the application state and the bridge calls as the
// page makes them.

#include "src/app/dispatch.hpp"
#include "src/platform/credential_store.hpp"
#include "src/util/uuid.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/integration/pooled/pooled_run_fixture.hpp"
#include "tests/support/wait_until.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace ostrafel::testing {

// A test server as a profile saves it.
struct ServerProfile {
  std::string kind;  // "postgres" or "mysql"
  std::string host, user, password, database;
  std::uint16_t port = 0;
};

// The PostgreSQL server of scripts/test-env, and its "postgres" database.
// Fails or skips the test as OSTRAFEL_REQUIRE_ENV does; the caller checks.
inline void read_postgres_server(ServerProfile& s) {
  OSTRAFEL_REQUIRE_ENV(host, "PGHOST");
  OSTRAFEL_REQUIRE_ENV(port, "PGPORT");
  OSTRAFEL_REQUIRE_ENV(user, "PGUSER");
  OSTRAFEL_REQUIRE_ENV(password, "PGPASSWORD");
  s = {"postgres", host, user, password, "postgres", static_cast<std::uint16_t>(std::stoi(port))};
}

// The MariaDB server of scripts/test-env and its test database.
inline void read_mysql_server(ServerProfile& s) {
  OSTRAFEL_REQUIRE_ENV(host, "MYSQL_HOST");
  OSTRAFEL_REQUIRE_ENV(port, "MYSQL_TCP_PORT");
  OSTRAFEL_REQUIRE_ENV(user, "MYSQL_USER");
  OSTRAFEL_REQUIRE_ENV(password, "MYSQL_PWD");
  OSTRAFEL_REQUIRE_ENV(database, "MYSQL_DB");
  s = {"mysql", host, user, password, database, static_cast<std::uint16_t>(std::stoi(port))};
}

class CommandRoad : public ::testing::Test, protected BridgeCalls {
 protected:
  app::CommandContext& bridge_context() override { return ctx_; }

  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      if (std::getenv("OSTRAFEL_TEST_ENV")) FAIL() << "DBUS_SESSION_BUS_ADDRESS is not set";
      GTEST_SKIP() << "no session bus; start scripts/test-env";
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrafel-road.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
  }
  void TearDown() override {
    for (const auto& id : ids_) {
      platform::keychain_delete(platform::kCredentialService, platform::password_account(id));
      // The pools close while the run time that serves their sockets is alive.
      state_.registry->discard_connection(id);
    }
    runtime_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Saves a profile with its password; answers its id.
  std::string save(const std::string& kind, const std::string& host, std::uint16_t port, const std::string& user,
                   const std::string& password, const std::string& database) {
    const nlohmann::json saved = value_of(
        "save_connection", {{"req",
                             {{"name", kind + " road"}, {"kind", kind}, {"host", host}, {"port", port},
                              {"database", database}, {"username", user}, {"password", password}}}});
    ids_.push_back(saved.value("id", std::string()));
    return ids_.back();
  }

  // Saves a profile on `server`, or on its kind, user and database at
  // another address (a proxy in front of it).
  std::string save(const ServerProfile& server) { return save(server, server.host, server.port); }
  std::string save(const ServerProfile& server, const std::string& host, std::uint16_t port) {
    return save(server.kind, host, port, server.user, server.password, server.database);
  }

  nlohmann::json query(const std::string& id, const std::string& sql) {
    return value_of("execute_query", {{"id", id}, {"sql", sql}});
  }

  // Sends `sql` on `id`, presses Stop once `running()` sees it on the server,
  // and answers the run's reply; null when it never showed up there.
  template <typename Running>
  nlohmann::json stop_when_running(const std::string& id, const std::string& sql, Running running) {
    auto run = send("execute_query", {{"id", id}, {"sql", sql}});
    if (!wait_until(running)) {
      ADD_FAILURE() << "not seen running: " << sql;
      value_of("cancel_query", {{"id", id}});
      wait(run);
      return nullptr;
    }
    EXPECT_TRUE(value_of("cancel_query", {{"id", id}}).is_null());
    return wait(run);
  }

  // The first cell of a run's first result set.
  nlohmann::json first_cell(const std::string& id, const std::string& sql) {
    const nlohmann::json reply = query(id, sql);
    if (!reply.contains("results") || reply["results"].empty() || reply["results"][0]["rows"].empty()) {
      ADD_FAILURE() << sql << ": " << reply.dump();
      return nullptr;
    }
    return reply["results"][0]["rows"][0][0];
  }

  // How many of the test's assertions failed so far.
  static int failures() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
  }

  // A report line of a table of cases run several times each.
  static void report(const std::string& table, const std::string& name, int kept, int trials) {
    std::printf("[%s] %s: %d of %d\n", table.c_str(), name.c_str(), kept, trials);
  }

  // The texts of one kind for expect_runs_share_one_session.
  struct SessionTexts {
    std::string sleep;      // a short wait, sent twice at once
    std::string set;        // sets a session variable
    std::string read_back;  // the temporary table's row and that variable
    std::string rows;       // what read_back answers, as JSON
  };

  // With two connections in the pool: BEGIN, a write, a schema listing, a
  // second write and ROLLBACK as separate runs leave nothing behind and
  // another session never sees the writes; a temporary table and a session
  // variable carry from run to run.
  void expect_runs_share_one_session(const std::string& id, const std::string& watcher, const SessionTexts& texts) {
    const std::string table = fmt::format("tx_{}", util::new_uuid_v4().substr(0, 8));
    query(id, fmt::format("CREATE TABLE {} (n integer)", table));
    // Two runs at once make the pool open a second connection, so that a run
    // that follows could land on either.
    auto a = send("execute_query", {{"id", id}, {"sql", texts.sleep}});
    auto b = send("execute_query", {{"id", id}, {"sql", texts.sleep}});
    wait(a);
    wait(b);
    const auto seen = [&](const std::string& who) {
      return query(who, fmt::format("SELECT COUNT(*) FROM {}", table)).at("results").at(0).at("rows").at(0).at(0);
    };

    query(id, "BEGIN");
    query(id, fmt::format("INSERT INTO {} VALUES (1)", table));
    auto listing = send("refresh_schema", {{"id", id}});  // takes another connection, not the open transaction
    EXPECT_EQ(wait(listing).value("ok", false), true);
    query(id, fmt::format("INSERT INTO {} VALUES (2)", table));
    EXPECT_EQ(seen(id), 2);
    EXPECT_EQ(seen(watcher), 0);
    query(id, "ROLLBACK");
    EXPECT_EQ(seen(watcher), 0);
    EXPECT_EQ(seen(id), 0);

    query(id, "CREATE TEMPORARY TABLE kept (a integer)");
    query(id, "INSERT INTO kept VALUES (7)");
    query(id, texts.set);
    for (int run = 0; run < 3; ++run) {
      EXPECT_EQ(query(id, texts.read_back).at("results").at(0).at("rows"), nlohmann::json::parse(texts.rows));
    }
    query(id, fmt::format("DROP TABLE {}", table));
  }

  // 500 rows inserted from `numbers` (a row source of 1 to 500 in its column
  // n), 400 of them updated: each statement's count arrives in rows_affected,
  // a SELECT has none.
  void expect_changed_rows_reported(const std::string& id, const std::string& numbers) {
    const std::string table = fmt::format("count_{}", util::new_uuid_v4().substr(0, 8));
    query(id, fmt::format("CREATE TABLE {} (n integer)", table));
    const auto affected = [&](const std::string& sql) { return query(id, sql).at("results").at(0).at("rows_affected"); };
    EXPECT_EQ(affected(fmt::format("INSERT INTO {} SELECT n FROM {}", table, numbers)), 500);
    EXPECT_EQ(affected(fmt::format("UPDATE {} SET n = n + 1 WHERE n > 100", table)), 400);
    EXPECT_TRUE(affected(fmt::format("SELECT * FROM {}", table)).is_null());
    query(id, fmt::format("DROP TABLE {}", table));
  }

  ScopedEnv env_;
  std::filesystem::path root_;
  std::unique_ptr<util::Runtime> runtime_ = std::make_unique<util::Runtime>(2, 8);
  app::AppState state_;
  app::CommandContext ctx_{state_, *runtime_};
  std::vector<std::string> ids_;
};

// The road on one kind's test server (read by `Read`), with two profiles on
// it: id_ for the test's runs and watcher_, an independent session that
// looks on.
template <void (*Read)(ServerProfile&)>
class ServerRoad : public CommandRoad {
 protected:
  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Read(server_);
    if (IsSkipped() || HasFatalFailure()) return;
    id_ = save(server_);
    watcher_ = save(server_);
  }

  ServerProfile server_;
  std::string id_, watcher_;
};

using PostgresServerRoad = ServerRoad<&read_postgres_server>;
using MySqlServerRoad = ServerRoad<&read_mysql_server>;

}  // namespace ostrafel::testing
