// The registry's maps: shares, discards, overrides, verification times on the
// injected clock, and the per-run server session ids.

#include "src/db/registry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace db = ostrafel::db;
using namespace std::chrono_literals;

namespace {

// A connection value of the SQL Server alternative that owns nothing.
db::DbConnection some_connection(std::shared_ptr<int> alive) {
  // The aliasing constructor lets a test watch when the last share goes.
  return db::DbConnection(std::in_place_index<0>,
                          std::shared_ptr<db::SqlServerSession>(alive, reinterpret_cast<db::SqlServerSession*>(alive.get())));
}

}  // namespace

TEST(ConnectionRegistry, SharesAndDiscardsConnections) {
  db::ConnectionRegistry registry;
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  registry.store_connection("a", some_connection(std::move(alive)));
  EXPECT_TRUE(registry.has_connection("a"));
  EXPECT_FALSE(registry.has_connection("A"));
  EXPECT_FALSE(registry.has_connection("a "));

  auto share = registry.live_connection("a");
  ASSERT_TRUE(share);
  registry.discard_connection("a");
  EXPECT_EQ(registry.live_connection("a").error(), "connection lost");
  EXPECT_FALSE(watch.expired());  // a run's own share keeps it open
  share = std::unexpected(std::string());
  EXPECT_TRUE(watch.expired());

  registry.discard_connection("never");  // absent ids are no error
}

TEST(ConnectionRegistry, OverridesSurviveDiscardsUntilCleared) {
  db::ConnectionRegistry registry;
  registry.set_database_override("a", "sales");
  registry.set_database_override("a", "hr");
  registry.discard_connection("a");
  EXPECT_EQ(registry.database_override("a"), "hr");
  registry.clear_database_override("a");
  EXPECT_EQ(registry.database_override("a"), std::nullopt);
}

TEST(ConnectionRegistry, VerificationTimesFollowTheInjectedClock) {
  auto clock = std::make_shared<db::ManualClock>();
  db::ConnectionRegistry registry(clock);
  EXPECT_EQ(registry.sqlserver_verified_elapsed("a"), std::nullopt);
  registry.mark_sqlserver_verified("a");  // no connection needed
  clock->advance(29s);
  EXPECT_EQ(registry.sqlserver_verified_elapsed("a"), 29s);
  registry.discard_connection("a");
  EXPECT_EQ(registry.sqlserver_verified_elapsed("a"), std::nullopt);
}

TEST(ConnectionRegistry, SessionIdsAreKeptPerRun) {
  db::ConnectionRegistry registry;
  EXPECT_TRUE(registry.take_backend_ids("a").empty());
  const auto first = registry.set_backend_id("a", 11);
  const auto second = registry.set_backend_id("a", 22);
  // The first run ends: the second's statement can still be cancelled.
  registry.remove_backend_id("a", first);
  EXPECT_EQ(registry.take_backend_ids("a"), std::vector<std::uint64_t>{22});
  EXPECT_TRUE(registry.take_backend_ids("a").empty());  // handed out once
  registry.remove_backend_id("a", second);             // after a cancel took it: nothing left to do

  registry.set_backend_id("a", 1);
  registry.set_backend_id("a", std::uint64_t{1} << 40);
  EXPECT_EQ(registry.take_backend_ids("a"), (std::vector<std::uint64_t>{1, std::uint64_t{1} << 40}));
}

TEST(ConnectionRegistry, ACancelHoldsItsRecordsUntilTheServerAnswers) {
  using End = db::ConnectionRegistry::RecordEnd;
  db::ConnectionRegistry registry;
  const auto first = registry.set_backend_id("a", 11);
  const auto second = registry.set_backend_id("a", 22);
  const auto batch = registry.begin_cancel("a");
  EXPECT_EQ(batch.sessions, (std::vector<std::uint64_t>{11, 22}));
  EXPECT_FALSE(batch.already_under_way);
  // A second Stop meanwhile finds nothing new to send, and knows why.
  const auto again = registry.begin_cancel("a");
  EXPECT_TRUE(again.sessions.empty());
  EXPECT_TRUE(again.already_under_way);

  ASSERT_TRUE(registry.claim_cancel("a", batch.tickets[0]));
  ASSERT_TRUE(registry.claim_cancel("a", batch.tickets[1]));
  // Its statement ended while the cancel is being sent: the run waits.
  EXPECT_EQ(registry.remove_backend_id("a", first), End::sending);
  registry.end_cancel("a", batch.tickets[0], true);   // reached the server
  registry.end_cancel("a", batch.tickets[1], false);  // refused: the run goes on, as before
  EXPECT_EQ(registry.remove_backend_id("a", first), End::taken);  // its run ends knowing a cancel took it
  const auto later = registry.begin_cancel("a");
  EXPECT_EQ(later.sessions, std::vector<std::uint64_t>{22});  // can be cancelled again
  ASSERT_TRUE(registry.claim_cancel("a", later.tickets[0]));
  EXPECT_EQ(registry.remove_backend_id("a", second), End::sending);
  registry.end_cancel("a", later.tickets[0], true);
  EXPECT_EQ(registry.remove_backend_id("a", second), End::taken);
  EXPECT_TRUE(registry.take_backend_ids("a").empty());

  const auto untouched = registry.set_backend_id("a", 33);
  EXPECT_EQ(registry.remove_backend_id("a", untouched), End::untouched);
}

// A cancel still on its way (its connection not yet in hand) when the
// statement ends is withdrawn: it sends nothing, so it cannot reach the
// session's next statement, however late its connection comes.
TEST(ConnectionRegistry, ACancelNotYetSentIsWithdrawnWhenItsStatementEnds) {
  using End = db::ConnectionRegistry::RecordEnd;
  db::ConnectionRegistry registry;
  const auto run = registry.set_backend_id("a", 11);
  const auto batch = registry.begin_cancel("a");
  ASSERT_EQ(batch.tickets.size(), 1u);
  ASSERT_TRUE(registry.cancels_under_way("a").has_value());
  EXPECT_EQ(registry.remove_backend_id("a", run), End::withdrawn);
  // The next statement of the session records itself.
  const auto next = registry.set_backend_id("a", 11);
  EXPECT_FALSE(registry.claim_cancel("a", batch.tickets[0]));
  registry.end_cancel("a", batch.tickets[0], false);
  EXPECT_FALSE(registry.cancels_under_way("a").has_value());
  EXPECT_EQ(registry.remove_backend_id("a", next), End::untouched);
}

TEST(ConnectionRegistry, AConnectThatOutlivesAReleaseIsNotStored) {
  db::ConnectionRegistry registry;
  const std::uint64_t seen = registry.release_count("a");
  auto kept = std::make_shared<int>(0);
  EXPECT_TRUE(registry.store_connection_unless_released("a", some_connection(kept), seen));
  EXPECT_TRUE(registry.has_connection("a"));

  // A connect began, then the profile was saved (released) before it ended.
  const std::uint64_t before_save = registry.release_count("a");
  registry.mark_released("a");
  registry.discard_connection("a");
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> watch = late;
  EXPECT_FALSE(registry.store_connection_unless_released("a", some_connection(std::move(late)), before_save));
  EXPECT_FALSE(registry.has_connection("a"));
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(registry.release_count("b"), 0u);  // other ids are not touched
}
