#pragma once
// A MySQL pool on the MariaDB server of scripts/test-env, and a run that
// answers the streamed result sets as JSON (or {"error": text}).

#include "src/db/mysql/run.hpp"
#include "tests/integration/pooled/pooled_run_fixture.hpp"

#include <fmt/format.h>

#include <string>

namespace ostrafel::db {

class MySqlFixture : public testing::PooledRunFixture<MySqlPool, &open_mysql_pool, &run_mysql_text> {
 public:
  // What the tests that run on both kinds ask of this one.
  static constexpr const char* server = "MariaDB";
  static constexpr const char* session_id = "SELECT CONNECTION_ID()";
  static constexpr const char* sleep_30 = "SELECT SLEEP(30)";

 protected:
  void SetUp() override {
    OSTRAFEL_REQUIRE_ENV(host, "MYSQL_HOST");
    OSTRAFEL_REQUIRE_ENV(port, "MYSQL_TCP_PORT");
    OSTRAFEL_REQUIRE_ENV(user, "MYSQL_USER");
    OSTRAFEL_REQUIRE_ENV(password, "MYSQL_PWD");
    OSTRAFEL_REQUIRE_ENV(database, "MYSQL_DB");
    ASSERT_NO_FATAL_FAILURE(
        open_fixture_pool(PooledProfile{host, static_cast<std::uint16_t>(std::stoi(port)), user, database}, password));
  }

  std::string sleeping_query(std::uint64_t session) const override {
    return fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE id = {} AND state = 'User sleep'",
                       session);
  }
};

}  // namespace ostrafel::db
