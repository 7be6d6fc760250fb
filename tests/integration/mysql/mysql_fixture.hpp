#pragma once
// A MySQL pool on the MariaDB server of scripts/test-env, and a run that
// answers the streamed result sets as JSON (or {"error": text}).

#include "src/db/mysql_run.hpp"
#include "tests/integration/postgres/pgmy_support.hpp"

namespace ostrafel::db {

class MySqlFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    OSTRAFEL_REQUIRE_ENV(host, "MYSQL_HOST");
    OSTRAFEL_REQUIRE_ENV(port, "MYSQL_TCP_PORT");
    OSTRAFEL_REQUIRE_ENV(user, "MYSQL_USER");
    OSTRAFEL_REQUIRE_ENV(password, "MYSQL_PWD");
    OSTRAFEL_REQUIRE_ENV(database, "MYSQL_DB");
    profile_ = PooledProfile{host, static_cast<std::uint16_t>(std::stoi(port)), user, database};
    password_ = password;
    auto opened = open(profile_, password_);
    ASSERT_TRUE(opened) << opened.error();
    pool_ = *opened;
  }

  std::expected<MySqlPool, std::string> open(const PooledProfile& profile, const std::string& password,
                                             PoolSettings settings = {}) {
    return testing::run_sync(rt_.executor(), open_mysql_pool(profile, password, std::move(settings)));
  }

  nlohmann::json run(const std::string& sql) { return run_on(pool_, sql); }

  nlohmann::json run_on(const MySqlPool& pool, const std::string& sql) {
    testing::JsonResultSets sets;
    testing::RecordedSessions sessions;
    auto ran = testing::run_sync(rt_.executor(), run_mysql_text(pool, sql, sets, sessions));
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
  MySqlPool pool_;
};

}  // namespace ostrafel::db
