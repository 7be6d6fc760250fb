#pragma once
// A PostgreSQL pool on the server of scripts/test-env, and runs that answer
// the streamed result sets as JSON (or {"error": text, "connection_ok": b}).

#include "src/db/postgres/run.hpp"
#include "tests/integration/pooled/pooled_run_fixture.hpp"

#include <fmt/format.h>

#include <string>

namespace ostrafel::db {

class PgFixture : public testing::PooledRunFixture<PostgresPool, &open_postgres_pool, &run_postgres_text> {
 public:
  // What the tests that run on both kinds ask of this one.
  static constexpr const char* server = "PostgreSQL";
  static constexpr const char* session_id = "SELECT pg_backend_pid()";
  static constexpr const char* sleep_30 = "SELECT pg_sleep(30)";

 protected:
  void SetUp() override {
    OSTRAFEL_REQUIRE_ENV(host, "PGHOST");
    OSTRAFEL_REQUIRE_ENV(port, "PGPORT");
    OSTRAFEL_REQUIRE_ENV(user, "PGUSER");
    OSTRAFEL_REQUIRE_ENV(password, "PGPASSWORD");
    ASSERT_NO_FATAL_FAILURE(
        open_fixture_pool(PooledProfile{host, static_cast<std::uint16_t>(std::stoi(port)), user, "postgres"}, password));
  }

  std::string sleeping_query(std::uint64_t session) const override {
    return fmt::format("SELECT count(*) FROM pg_stat_activity WHERE pid = {} AND wait_event = 'PgSleep'", session);
  }
};

}  // namespace ostrafel::db
