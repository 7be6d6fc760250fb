// What runs on PostgreSQL and on MariaDB share: a run records the server's
// own id of its session while it runs, and a run abandoned mid-statement
// closes its connection instead of handing it back. Each kind's own runs
// are in postgres_runs_test.cpp and mysql_runs_test.cpp.

#include "src/util/cancellation_token.hpp"
#include "tests/integration/pooled/mysql_fixture.hpp"
#include "tests/integration/pooled/postgres_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

using nlohmann::json;
using ostrafel::testing::JsonResultSets;
using ostrafel::testing::RecordedSessions;
using ostrafel::testing::wait_until;

namespace ostrafel::db {
namespace {

template <typename KindFixture>
class PooledRuns : public KindFixture {
 protected:
  // What follows once an abandoned session's run has given up on it.
  void after_abandoned(std::uint64_t session);
};

// The server keeps sleeping on a session whose client went away; the test
// ends the sleep.
template <>
void PooledRuns<PgFixture>::after_abandoned(std::uint64_t session) {
  auto killer = open(profile_, password_);
  run_on(*killer, fmt::format("SELECT pg_cancel_backend({})", session));
}

// The server lets go of the abandoned session.
template <>
void PooledRuns<MySqlFixture>::after_abandoned(std::uint64_t session) {
  EXPECT_TRUE(wait_until([&] {
    return scalar(fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE id = {}", session)) == 0;
  }));
}

using Kinds = ::testing::Types<PgFixture, MySqlFixture>;
TYPED_TEST_SUITE(PooledRuns, Kinds, testing::ServerNames);

TYPED_TEST(PooledRuns, RecordsItsOwnSessionWhileItRuns) {
  RecordedSessions sessions;
  JsonResultSets sets;
  auto ran = testing::run_sync(
      asio::make_strand(this->rt_.executor()),
      TypeParam::run_text(this->pool_, TypeParam::session_id, sets, sessions, PooledRunOptions{}));
  ASSERT_TRUE(ran);
  ASSERT_EQ(sessions.all().size(), 1u);
  EXPECT_EQ(json(sessions.all()[0]), sets.only_cell());
  EXPECT_FALSE(sessions.current());  // forgotten at the end
}

TYPED_TEST(PooledRuns, ARunAbandonedMidStatementClosesItsConnection) {
  RecordedSessions sessions;
  util::CancellationToken stop;
  ASSERT_TRUE(wait_until([&] { return this->pool_.pool().idle_count() == 1; }));
  const std::size_t open_before = this->pool_.pool().open_count();
  auto fut = this->start_raced(TypeParam::sleep_30, sessions, stop);
  ASSERT_TRUE(this->recorded_and_sleeping(sessions));
  const auto abandoned = *sessions.current();
  stop.fire();
  EXPECT_TRUE(fut.get());  // the token won
  EXPECT_FALSE(sessions.current());
  // Closed, not handed back.
  ASSERT_TRUE(wait_until([&] { return this->pool_.pool().open_count() == open_before - 1; }));
  EXPECT_EQ(this->pool_.pool().idle_count(), open_before - 1);
  EXPECT_NE(this->scalar(TypeParam::session_id), json(abandoned));
  this->after_abandoned(abandoned);
}

}  // namespace
}  // namespace ostrafel::db
