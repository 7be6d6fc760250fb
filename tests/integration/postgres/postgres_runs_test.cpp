// PostgreSQL runs and the pool under them: result sets, failures and their
// kinds, a cancel by session id, Stop during a prepare, a terminated backend,
// and the pool's limits (places, first come first served, idle time-out and
// lifetime on an injected clock). What both kinds share is in
// tests/integration/pooled/runs_test.cpp.

#include "src/db/clock.hpp"
#include "src/db/postgres/connection.hpp"
#include "src/util/uuid.hpp"
#include "tests/integration/pooled/postgres_fixture.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using nlohmann::json;
using ostrafel::testing::RecordedSessions;
using ostrafel::testing::wait_until;

namespace ostrafel::db {
namespace {

class PostgresRuns : public PgFixture {
 protected:
  std::int64_t backend_of(const PostgresPool& pool) {
    return run_on(pool, "SELECT pg_backend_pid()").at(0).at("rows").at(0).at(0).get<std::int64_t>();
  }
};

TEST_F(PostgresRuns, ResultSetsAndFailures) {
  const std::string table = fmt::format("runs_{}", util::new_uuid_v4().substr(0, 8));
  const json empty_set = json::parse(R"([{"columns":[],"rows":[]}])");
  struct Case {
    std::string sql;
    json expected;
  };
  const Case cases[] = {
      {"SELECT 1 AS a, 'x' AS b", json::parse(R"([{"columns":["a","b"],"rows":[[1,"x"]]}])")},
      {"SELECT 1 AS a, 'x' AS b WHERE false", json::parse(R"([{"columns":["a","b"],"rows":[]}])")},  // no rows
      {fmt::format("CREATE TABLE {} (id int PRIMARY KEY, v text)", table), empty_set},
      {fmt::format("INSERT INTO {} VALUES (1, 'one'), (2, NULL)", table), empty_set},
      {fmt::format("SELECT id, v FROM {} ORDER BY id", table),
       json::parse(R"([{"columns":["id","v"],"rows":[[1,"one"],[2,null]]}])")},
      {fmt::format("UPDATE {} SET v = 'two' WHERE id = 2", table), empty_set},
      {"SELECT * FROM nowhere",
       json{{"error", "query failed: error returned from database: relation \"nowhere\" does not exist"},
            {"connection_ok", true}}},
      {fmt::format("INSERT INTO {} VALUES (1, 'again')", table),
       json{{"error", fmt::format("query failed: error returned from database: duplicate key value violates unique "
                                  "constraint \"{}_pkey\"",
                                  table)},
            {"connection_ok", true}}},
      // One statement per run: the server refuses a second one.
      {"SELECT 1; SELECT 2",
       json{{"error", "query failed: error returned from database: cannot insert multiple commands into a prepared "
                      "statement"},
            {"connection_ok", true}}},
      {"COPY (SELECT 1) TO STDOUT", empty_set},
      {fmt::format("COPY {} FROM STDIN", table),
       json{{"error", "query failed: error returned from database: COPY from stdin failed: COPY FROM STDIN is not "
                      "supported by this client"},
            {"connection_ok", true}}},
      {std::string("SELECT 1\0 AS hidden", 19),
       json{{"error", "query failed: encountered unexpected or invalid data: the SQL text contains a NUL character"},
            {"connection_ok", true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.sql), c.expected) << c.sql;
  run(fmt::format("DROP TABLE {}", table));
}

TEST_F(PostgresRuns, CancelSendsTheLow32BitsOfTheRecordedId) {
  RecordedSessions sessions;
  auto sleeping = start(pool_, "SELECT pg_sleep(30)", sessions);
  ASSERT_TRUE(recorded_and_sleeping(sessions));
  const std::uint64_t widened = (std::uint64_t{7} << 32) | (*sessions.current() & 0xFFFF'FFFFu);
  auto sent = testing::run_sync(asio::make_strand(rt_.executor()), cancel_postgres_session(pool_, widened));
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_EQ(sleeping.get().value("error", ""),
            "query failed: error returned from database: canceling statement due to user request");
}

// Stop that lands while the statement is being prepared (another session
// holds its table, so the server keeps the prepare waiting): the statement is
// described but never run, the run says so, and its connection serves the
// next run.
TEST_F(PostgresRuns, StopBetweenPrepareAndRunEndsTheRunBeforeTheStatementRuns) {
  const std::string table = fmt::format("held_{}", util::new_uuid_v4().substr(0, 8));
  run(fmt::format("CREATE TABLE {} (a integer)", table));
  auto holders = open(profile_, password_);
  auto others = open(profile_, password_);
  ASSERT_TRUE(holders && others);
  const auto count_of = [&](const std::string& sql) { return run_on(*others, sql).at(0).at("rows").at(0).at(0); };

  RecordedSessions holder;
  auto holding = start(
      *holders, fmt::format("DO $$ BEGIN LOCK TABLE {} IN ACCESS EXCLUSIVE MODE; PERFORM pg_sleep(60); END $$", table),
      holder);
  ASSERT_TRUE(recorded_and_sleeping(holder));

  RunStop stop;
  RecordedSessions sessions;
  auto stopped = start(pool_, fmt::format("INSERT INTO {} VALUES (1) RETURNING a", table), sessions,
                       PooledRunOptions{.stop = &stop});
  ASSERT_TRUE(wait_until([&] { return sessions.current().has_value(); }));
  ASSERT_TRUE(wait_until([&] {
    return count_of(fmt::format("SELECT count(*) FROM pg_stat_activity WHERE pid = {} AND wait_event_type = 'Lock'",
                                *sessions.current())) == 1;
  }));
  stop.requested = true;
  run_on(*others, fmt::format("SELECT pg_cancel_backend({})", *holder.current()));
  EXPECT_EQ(holding.get().value("error", ""),
            "query failed: error returned from database: canceling statement due to user request");

  EXPECT_EQ(stopped.get(), (json{{"error", "query failed: the statement was stopped before it ran"},
                                 {"connection_ok", true}}));
  EXPECT_FALSE(sessions.current());
  EXPECT_EQ(count_of(fmt::format("SELECT count(*) FROM {}", table)), 0);
  EXPECT_EQ(run("SELECT 1 AS a"), json::parse(R"([{"columns":["a"],"rows":[[1]]}])"));
  run(fmt::format("DROP TABLE {}", table));
}

// The server's own word for a session it ends (SQLSTATE 57P01) is a lost
// connection like any other.
TEST_F(PostgresRuns, TerminatedBackendIsALostConnectionAndTheNextOpensAFreshConnection) {
  RecordedSessions sessions;
  auto sleeping = start(pool_, "SELECT pg_sleep(30)", sessions);
  ASSERT_TRUE(recorded_and_sleeping(sessions));
  auto killer = open(profile_, password_);
  ASSERT_TRUE(killer);
  run_on(*killer, fmt::format("SELECT pg_terminate_backend({})", *sessions.current()));
  EXPECT_EQ(sleeping.get(),
            (json{{"error", "query failed: error returned from database: terminating connection due to administrator "
                            "command"},
                  {"connection_ok", false}}));
  EXPECT_NE(backend_of(pool_), static_cast<std::int64_t>(sessions.all()[0]));

  // A connection that died while idle is found out by the ping before it is
  // handed out, and replaced.
  const auto idle_backend = backend_of(pool_);
  run_on(*killer, fmt::format("SELECT pg_terminate_backend({})", idle_backend));
  ASSERT_TRUE(wait_until([&] {
    return run_on(*killer, fmt::format("SELECT count(*) FROM pg_stat_activity WHERE pid = {}", idle_backend))
               .at(0).at("rows").at(0).at(0) == 0;
  }));
  EXPECT_NE(backend_of(pool_), idle_backend);
}

TEST_F(PostgresRuns, AtMostFivePlacesAndABusyPoolIsNoLostConnection) {
  PoolSettings settings;
  // Long enough to open five connections on a busy machine, short enough for
  // the sixth acquire to time out quickly.
  settings.acquire_timeout = 3s;
  auto pool = open(profile_, password_, settings);
  ASSERT_TRUE(pool);
  std::vector<std::unique_ptr<RecordedSessions>> sessions;
  std::vector<std::future<json>> sleepers;
  for (int i = 0; i < 5; ++i) {
    sessions.push_back(std::make_unique<RecordedSessions>());
    sleepers.push_back(start(*pool, "SELECT pg_sleep(30)", *sessions.back()));
  }
  ASSERT_TRUE(wait_until([&] {
    for (auto& s : sessions) {
      if (!s->current()) return false;
    }
    return true;
  }));
  EXPECT_EQ(pool->pool().open_count(), 5u);
  EXPECT_EQ(run_on(*pool, "SELECT 1"),
            (json{{"error", "query failed: pool timed out while waiting for an open connection"},
                  {"connection_ok", true}}));
  auto killer = open(profile_, password_);
  for (auto& s : sessions) run_on(*killer, fmt::format("SELECT pg_cancel_backend({})", *s->current()));
  for (auto& f : sleepers) {
    EXPECT_EQ(f.get().value("error", ""), "query failed: error returned from database: canceling statement due to "
                                          "user request");
  }
}

TEST_F(PostgresRuns, WaitingAcquiresAreServedInArrivalOrder) {
  PoolSettings settings;
  settings.max_connections = 1;
  auto pool = open(profile_, password_, settings);
  ASSERT_TRUE(pool);
  auto held = testing::run_sync(asio::make_strand(rt_.executor()), pool->pool().acquire());
  ASSERT_TRUE(held);

  std::mutex mutex;
  std::vector<int> served;
  std::vector<std::future<void>> done;
  for (int i = 0; i < 4; ++i) {
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    auto waiter = [](ConnectionPool p, int n, std::mutex* m, std::vector<int>* order,
                     std::shared_ptr<std::promise<void>> finished) -> asio::awaitable<void> {
      auto lease = co_await p.acquire();
      {
        std::lock_guard lock(*m);
        order->push_back(lease ? n : -1);
      }
      if (lease) lease->release();  // back to the pool
      finished->set_value();
    };
    asio::co_spawn(asio::make_strand(rt_.executor()), waiter(pool->pool(), i, &mutex, &served, promise), asio::detached);
    ASSERT_TRUE(wait_until([&] { return pool->pool().waiting_count() == static_cast<std::size_t>(i + 1); }));
  }
  held->release();
  for (auto& f : done) f.get();
  EXPECT_EQ(served, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(pool->pool().open_count(), 1u);
}

TEST_F(PostgresRuns, IdleTimeOutAndLifetimeOnTheInjectedClock) {
  auto clock = std::make_shared<ManualClock>();
  PoolSettings settings;
  settings.clock = clock;
  auto pool = open(profile_, password_, settings);
  ASSERT_TRUE(pool);
  // The first connection waits idle in the pool.
  EXPECT_EQ(pool->pool().idle_count(), 1u);
  EXPECT_EQ(pool->pool().open_count(), 1u);
  const auto first = backend_of(*pool);
  ASSERT_TRUE(wait_until([&] { return pool->pool().idle_count() == 1; }));

  clock->advance(600s);
  pool->pool().run_maintenance();
  EXPECT_EQ(pool->pool().idle_count(), 1u);  // idle for exactly 600 s: kept
  clock->advance(1s);
  pool->pool().run_maintenance();
  EXPECT_EQ(pool->pool().idle_count(), 0u);
  ASSERT_TRUE(wait_until([&] { return pool->pool().open_count() == 0; }));

  // The next run opens a new connection, without the old one's state.
  const auto second = backend_of(*pool);
  EXPECT_NE(second, first);
  ASSERT_TRUE(wait_until([&] { return pool->pool().idle_count() == 1; }));

  // Older than the lifetime: closed when given back, even in use until then.
  auto lease = testing::run_sync(asio::make_strand(rt_.executor()), pool->pool().acquire());
  ASSERT_TRUE(lease);
  clock->advance(1800s);
  lease->release();
  ASSERT_TRUE(wait_until([&] { return pool->pool().open_count() == 0; }));
  EXPECT_EQ(pool->pool().idle_count(), 0u);
}

}  // namespace
}  // namespace ostrafel::db
