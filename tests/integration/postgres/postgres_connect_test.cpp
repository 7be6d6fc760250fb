// Opening PostgreSQL pools: the failure texts, the retry rule, the profile
// winning over libpq's environment, and the settings every connection starts
// with.

#include "src/db/postgres/connection.hpp"
#include "src/util/uuid.hpp"
#include "tests/integration/pooled/postgres_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace std::chrono_literals;
using ostrafel::testing::ScopedEnv;

namespace ostrafel::db {
namespace {

class PostgresConnect : public PgFixture {
 protected:
  PoolSettings short_budget() {
    PoolSettings s;
    s.acquire_timeout = 400ms;
    return s;
  }
};

TEST_F(PostgresConnect, FailuresAreReportedWithTheirTexts) {
  const std::string timed_out = "PostgreSQL connect failed: pool timed out while waiting for an open connection";
  struct Case {
    const char* what;
    PooledProfile profile;
    std::string password;
    std::string expected;
  };
  testing::SilentServer silent;
  const std::uint16_t refused_port = testing::unused_port();
  const Case cases[] = {
      {"wrong password", profile_, "wrong-" + password_,
       fmt::format("PostgreSQL connect failed: error returned from database: password authentication failed for user "
                   "\"{}\"",
                   profile_.username)},
      {"unknown database", {profile_.host, profile_.port, profile_.username, "no_such_db"}, password_,
       "PostgreSQL connect failed: error returned from database: database \"no_such_db\" does not exist"},
      // Nothing listens: said at once, with the address, not after the budget.
      {"refused port", {"127.0.0.1", refused_port, profile_.username, "postgres"}, password_,
       fmt::format("PostgreSQL connect failed: nothing is listening on 127.0.0.1:{}", refused_port)},
      {"silent server", {"127.0.0.1", silent.port(), profile_.username, "postgres"}, password_, timed_out},
  };
  for (const auto& c : cases) {
    // Only the cases that wait out the budget get a short one; the others end
    // with the server's answer, however long a loaded machine takes for it.
    auto opened = c.expected == timed_out ? open(c.profile, c.password, short_budget()) : open(c.profile, c.password);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.expected) << c.what;
  }

  auto unknown_host = open({"no-such-host.invalid", 5432, "postgres", "postgres"}, "x");
  ASSERT_FALSE(unknown_host);
  EXPECT_TRUE(unknown_host.error().starts_with(
      "PostgreSQL connect failed: error communicating with database: failed to lookup address information: "))
      << unknown_host.error();
}

TEST_F(PostgresConnect, ScramLogsInUnencryptedAfterTheServerDeclinesTls) {
  // The test server offers no TLS and logs in by SCRAM: under the default
  // mode the connection opens, with the password guard on even though the
  // server is on this machine, and runs a statement.
  util::Runtime rt(2, 2);
  auto settings = pg_connect_settings(profile_.host, profile_.port, profile_.username, password_, profile_.database);
  settings.tls_mode = PgTlsMode::prefer;
  settings.clear_password_to_loopback = false;
  auto opened = testing::run_sync(asio::make_strand(rt.executor()), PgConnection::open(settings));
  ASSERT_TRUE(opened) << opened.error().text;
  auto ran = testing::run_sync(asio::make_strand(rt.executor()), (*opened)->execute("SELECT 1", {}, nullptr));
  EXPECT_TRUE(ran) << ran.error().text;
  opened->reset();
}

TEST_F(PostgresConnect, TheProfileWinsOverLibpqEnvironment) {
  const std::string passfile = fmt::format("/tmp/ostrafel-pgpass-{}", util::new_uuid_v4());
  {
    std::FILE* f = std::fopen(passfile.c_str(), "w");
    std::fprintf(f, "*:*:*:*:%s\n", password_.c_str());
    std::fclose(f);
    ::chmod(passfile.c_str(), 0600);
  }
  ScopedEnv env;
  env.set("PGHOST", "no-such-host.invalid");
  env.set("PGPORT", "1");
  env.set("PGUSER", "nobody");
  env.set("PGDATABASE", "no_such_db");
  env.set("PGPASSFILE", passfile);

  // The right password in PGPASSWORD and the password file, a wrong one in
  // the profile: the profile's is the one sent.
  env.set("PGPASSWORD", password_);
  auto wrong = open(profile_, "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("password authentication failed"), std::string::npos) << wrong.error();

  // An empty password is sent as empty (and refused), never replaced.
  auto empty = open(profile_, "");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().find("password authentication failed"), std::string::npos) << empty.error();

  // The profile's own values, an empty database included (the server takes
  // the user's own), open the connection whatever the environment says.
  env.set("PGPASSWORD", "wrong");
  auto right = open({profile_.host, profile_.port, profile_.username, ""}, password_);
  ASSERT_TRUE(right) << right.error();
  EXPECT_EQ(run_on(*right, "SELECT current_database()").at(0).at("rows").at(0).at(0), profile_.username);
  std::remove(passfile.c_str());
}

TEST_F(PostgresConnect, LibpqVariablesThatWouldRedirectOrBreakTheConnectAreOverridden) {
  const std::pair<const char*, const char*> hostile[] = {
      {"PGHOSTADDR", "127.0.0.3"},          // another address than the profile's host
      {"PGTARGETSESSIONATTRS", "standby"},  // refuses the primary
      {"PGCHANNELBINDING", "require"},      // needs TLS
      {"PGSSLMINPROTOCOLVERSION", "TLSv9"}, // not a version
      {"PGSSLMODE", "no-such-mode"},        // unknown: the default
      {"PGCONNECT_TIMEOUT", "soon"},
      {"PGKRBSRVNAME", ""},
  };
  for (const auto& [name, value] : hostile) {
    SCOPED_TRACE(name);
    ScopedEnv env;
    env.set(name, value);
    // Every one of these connects, so the pool's own budget costs nothing
    // and leaves room for a loaded machine.
    auto pool = open(profile_, password_);
    ASSERT_TRUE(pool) << pool.error();
    EXPECT_EQ(run_on(*pool, "SELECT 1 AS one").at(0).at("rows"), nlohmann::json::parse("[[1]]"));
  }
}

TEST_F(PostgresConnect, EveryConnectionStartsWithTheFixedSettings) {
  ScopedEnv env;
  env.set("PGAPPNAME", "ostrafel-test-app");
  env.set("PGOPTIONS", "-c search_path=from_pgoptions -c TimeZone=Asia/Tokyo");
  env.set("PGTZ", "Europe/Berlin");
  env.set("PGDATESTYLE", "German");
  env.set("PGCLIENTENCODING", "LATIN1");
  auto pool = open(profile_, password_);
  ASSERT_TRUE(pool) << pool.error();
  const auto row = run_on(*pool,
                          "SELECT current_setting('DateStyle'), current_setting('client_encoding'), "
                          "current_setting('TimeZone'), current_setting('extra_float_digits'), "
                          "current_setting('application_name'), current_setting('search_path')");
  EXPECT_EQ(row.at(0).at("rows").at(0),
            nlohmann::json::parse(R"(["ISO, MDY","UTF8","UTC","2","ostrafel-test-app","from_pgoptions"])"));
}

TEST_F(PostgresConnect, ServerWithoutFreeSlotsIsTriedAgain) {
  const std::string role = fmt::format("limited_{}", util::new_uuid_v4().substr(0, 8));
  ASSERT_TRUE(run(fmt::format("CREATE ROLE {} LOGIN PASSWORD 'limited-pw' CONNECTION LIMIT 1", role)).is_array());
  const PooledProfile limited{profile_.host, profile_.port, role, "postgres"};

  auto holder = open(limited, "limited-pw");
  ASSERT_TRUE(holder) << holder.error();
  // SQLSTATE 53300 is tried again until the budget is over, not reported.
  auto second = open(limited, "limited-pw", short_budget());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "PostgreSQL connect failed: pool timed out while waiting for an open connection");

  // Once the slot is free, a waiting connect gets in.
  PoolSettings patient;
  patient.acquire_timeout = 30s;
  auto waiting = std::async(std::launch::async, [&] { return open(limited, "limited-pw", patient); });
  std::this_thread::sleep_for(100ms);
  *holder = PostgresPool();  // closes the one connection
  auto got_in = waiting.get();
  EXPECT_TRUE(got_in) << got_in.error();
  got_in = std::unexpected(std::string("closed"));
  run(fmt::format("DROP ROLE {}", role));
}

TEST_F(PostgresConnect, LocalSocketFolderAsHost) {
  OSTRAFEL_REQUIRE_ENV(base, "OSTRAFEL_TEST_ENV");
  auto pool = open({base + "/pg", profile_.port, profile_.username, "postgres"}, "", short_budget());
  ASSERT_TRUE(pool) << pool.error();
  EXPECT_EQ(run_on(*pool, "SELECT 1 AS one").at(0).at("rows"), nlohmann::json::parse("[[1]]"));
}

}  // namespace
}  // namespace ostrafel::db
