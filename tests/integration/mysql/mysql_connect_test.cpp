// Opening MySQL pools on MariaDB: the failure texts, what is and is not tried
// again, TCP even for "localhost", the refused password methods and local
// files, and the session every connection starts with.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/mysql_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using nlohmann::json;

namespace ostrafel::db {
namespace {

class MySqlConnect : public MySqlFixture {
 protected:
  PoolSettings short_budget() {
    PoolSettings s;
    s.acquire_timeout = 400ms;
    return s;
  }
  // The profile of another user, with no database (the test user may not grant one).
  PooledProfile as(const std::string& user) const { return {profile_.host, profile_.port, user, ""}; }
};

TEST_F(MySqlConnect, FailuresAreReportedWithTheirTexts) {
  const std::string timed_out = "MySQL connect failed: pool timed out while waiting for an open connection";
  testing::SilentServer silent;
  struct Case {
    const char* what;
    PooledProfile profile;
    std::string password;
    std::string expected;
  };
  const std::uint16_t refused_port = testing::unused_port();
  const Case cases[] = {
      {"wrong password", profile_, "wrong",
       fmt::format("MySQL connect failed: error returned from database: 1045 (28000): Access denied for user "
                   "'{}'@'127.0.0.1' (using password: YES)",
                   profile_.username)},
      // MYSQL_PWD holds the right password: an empty one stays empty.
      {"empty password", profile_, "",
       fmt::format("MySQL connect failed: error returned from database: 1045 (28000): Access denied for user "
                   "'{}'@'127.0.0.1' (using password: NO)",
                   profile_.username)},
      {"unknown database", {profile_.host, profile_.port, profile_.username, "no_such_db"}, password_,
       "MySQL connect failed: error returned from database: 1049 (42000): Unknown database 'no_such_db'"},
      // Nothing listens: said at once, with the address, not after the budget.
      {"refused port", {"127.0.0.1", refused_port, profile_.username, ""}, password_,
       fmt::format("MySQL connect failed: nothing is listening on 127.0.0.1:{}", refused_port)},
      {"silent server", {"127.0.0.1", silent.port(), profile_.username, ""}, password_, timed_out},
  };
  for (const auto& c : cases) {
    // Only the cases that wait for nothing get the short budget: a server
    // that answers may take longer than that on a busy machine.
    auto opened = c.expected == timed_out ? open(c.profile, c.password, short_budget()) : open(c.profile, c.password);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.expected) << c.what;
  }
  // A failed name lookup can take a while on a busy machine: the budget must
  // outlast it, or the pool's own time-out answers first.
  PoolSettings patient;
  patient.acquire_timeout = 30s;
  auto unknown_host = open({"no-such-host.invalid", 3306, "x", ""}, "x", patient);
  ASSERT_FALSE(unknown_host);
  EXPECT_TRUE(unknown_host.error().starts_with(
      "MySQL connect failed: error communicating with database: failed to lookup address information: "))
      << unknown_host.error();
}

TEST_F(MySqlConnect, ServerErrorsAreNeverTriedAgain) {
  const std::string user = fmt::format("limited_{}", util::new_uuid_v4().substr(0, 8));
  ASSERT_TRUE(run(fmt::format("CREATE USER '{}'@'127.0.0.1' IDENTIFIED BY 'limited-pw' WITH MAX_USER_CONNECTIONS 1",
                              user))
                  .is_array());
  auto holder = open(as(user), "limited-pw");
  ASSERT_TRUE(holder) << holder.error();
  PoolSettings patient;
  patient.acquire_timeout = 30s;
  auto second = open(as(user), "limited-pw", patient);  // fails at once, not after 30 s
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), fmt::format("MySQL connect failed: error returned from database: 1226 (42000): User '{}' "
                                        "has exceeded the 'max_user_connections' resource (current value: 1)",
                                        user));
  run(fmt::format("DROP USER '{}'@'127.0.0.1'", user));
}

TEST_F(MySqlConnect, LocalhostIsReachedOverTcp) {
  // The test user exists for 127.0.0.1 only; a local socket would log in as
  // 'test'@'localhost', which does not exist.
  auto pool = open({"localhost", profile_.port, profile_.username, profile_.database}, password_);
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ(run_on(*pool, "SELECT USER()").at(0).at("rows").at(0).at(0),
            fmt::format("{}@127.0.0.1", profile_.username));
}

TEST_F(MySqlConnect, EveryConnectionStartsWithTheFixedSession) {
  const auto row = run("SELECT @@time_zone, @@character_set_client, @@character_set_results, @@collation_connection, "
                       "FIND_IN_SET('PIPES_AS_CONCAT', @@sql_mode) > 0, FIND_IN_SET('NO_ENGINE_SUBSTITUTION', "
                       "@@sql_mode) > 0, FIND_IN_SET('STRICT_TRANS_TABLES', @@sql_mode) > 0");
  EXPECT_EQ(row.at(0).at("rows").at(0),
            json::parse(R"(["+00:00","utf8mb4","utf8mb4","utf8mb4_unicode_ci",1,1,1])"));
}

TEST_F(MySqlConnect, ServerCannotAskForALocalFile) {
  const std::string table = fmt::format("infile_{}", util::new_uuid_v4().substr(0, 8));
  run(fmt::format("CREATE TABLE {} (line TEXT)", table));
  const auto loaded = run(fmt::format("LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE {}", table));
  EXPECT_TRUE(loaded.contains("error")) << loaded.dump();
  EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM {}", table)), 0);
  run(fmt::format("DROP TABLE {}", table));
}

TEST_F(MySqlConnect, PasswordMethodsBeyondTheThreeAreRefused) {
  // pam asks the client for the "dialog" method, which would send the
  // password in clear; ed25519 is not among the three either.
  for (const char* plugin : {"auth_pam", "auth_ed25519"}) {
    const auto present = scalar(fmt::format(
        "SELECT COUNT(*) FROM information_schema.plugins WHERE plugin_library LIKE '{}%'", plugin));
    if (present == 0) {
      const auto installed = run(fmt::format("INSTALL SONAME '{}'", plugin));
      ASSERT_FALSE(installed.contains("error")) << plugin << ": " << installed.dump();
    }
  }
  for (const char* via : {"pam", "ed25519 USING PASSWORD('secret')"}) {
    const std::string user = fmt::format("plugin_{}", util::new_uuid_v4().substr(0, 8));
    ASSERT_TRUE(run(fmt::format("CREATE USER '{}'@'127.0.0.1' IDENTIFIED VIA {}", user, via)).is_array());
    auto opened = open(as(user), "secret");
    ASSERT_FALSE(opened) << via;
    // Named as what happened (the test server offers no TLS).
    EXPECT_EQ(opened.error(),
              "MySQL connect failed: the server asked for a log-in method this program does not use over an "
              "unencrypted connection")
        << via;
    run(fmt::format("DROP USER '{}'@'127.0.0.1'", user));
  }
}

}  // namespace
}  // namespace ostrafel::db
