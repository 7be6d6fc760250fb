#pragma once
// A PostgreSQL pool on the server of scripts/test-env, and runs that answer
// the streamed result sets as JSON (or {"error": text, "connection_ok": b}).

#include "src/db/postgres_run.hpp"
#include "tests/integration/postgres/pgmy_support.hpp"

#include <string>

namespace ostrafel::db {

class PgFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTRAFEL_REQUIRE_ENV(host, "PGHOST");
    OSTRAFEL_REQUIRE_ENV(port, "PGPORT");
    OSTRAFEL_REQUIRE_ENV(user, "PGUSER");
    OSTRAFEL_REQUIRE_ENV(password, "PGPASSWORD");
    profile_ = PooledProfile{host, static_cast<std::uint16_t>(std::stoi(port)), user, "postgres"};
    password_ = password;
    auto opened = open(profile_, password_);
    ASSERT_TRUE(opened) << opened.error();
    pool_ = *opened;
  }

  std::expected<PostgresPool, std::string> open(const PooledProfile& profile, const std::string& password,
                                                PoolSettings settings = {}) {
    return testing::run_sync(rt_.executor(), open_postgres_pool(profile, password, std::move(settings)));
  }

  nlohmann::json run(const std::string& sql) { return run_on(pool_, sql); }

  nlohmann::json run_on(const PostgresPool& pool, const std::string& sql) {
    testing::JsonResultSets sets;
    testing::RecordedSessions sessions;
    auto ran = testing::run_sync(rt_.executor(), run_postgres_text(pool, sql, sets, sessions));
    if (!ran) return {{"error", ran.error().message}, {"connection_ok", ran.error().connection_ok}};
    return sets.sets;
  }

  // The one cell of a one-row answer on the fixture's pool.
  nlohmann::json scalar(const std::string& sql) {
    auto result = run(sql);
    if (!result.is_array()) return result;
    return result.at(0).at("rows").at(0).at(0);
  }

  util::Runtime rt_{2, 2};
  PooledProfile profile_;
  std::string password_;
  PostgresPool pool_;
};

}  // namespace ostrafel::db
