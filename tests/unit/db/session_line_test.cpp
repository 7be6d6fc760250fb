// The line of the user's runs on one connection id: turns in arrival order,
// Stop of a waiting place, and Stop's view of the line.

#include "src/db/session_line.hpp"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace db = ostrafel::db;
using namespace std::chrono_literals;

namespace {

class SessionLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    thread_.join();
  }

  // Waits for the place's turn in the background.
  std::future<bool> wait_turn(std::shared_ptr<db::LinePlace> place) {
    return asio::co_spawn(io_, line_.wait_turn(std::move(place)), asio::use_future);
  }

  static bool ready(std::future<bool>& f) { return f.wait_for(0s) == std::future_status::ready; }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
  db::SessionLine line_;
};

TEST_F(SessionLineTest, TurnsComeInArrivalOrder) {
  auto first = line_.join();
  auto second = line_.join();
  auto third = line_.join();
  auto first_turn = wait_turn(first);
  EXPECT_TRUE(first_turn.get());
  // The later places wait for every place before them to leave.
  auto third_turn = wait_turn(third);
  auto second_turn = wait_turn(second);
  EXPECT_FALSE(ready(second_turn) || ready(third_turn) || second->at_front() || third->at_front());
  line_.leave(first);
  EXPECT_TRUE(second_turn.get());
  EXPECT_FALSE(third->at_front());
  line_.leave(second);
  EXPECT_TRUE(third_turn.get());
  line_.leave(third);
  EXPECT_EQ(line_.size(), 0u);
}

TEST_F(SessionLineTest, AStoppedPlaceLeavesWithoutItsTurn) {
  auto running = line_.join();
  auto waiting = line_.join();
  auto after = line_.join();
  const db::LineSnapshot seen = line_.snapshot();
  EXPECT_EQ(seen.running, running);
  ASSERT_EQ(seen.waiting.size(), 2u);
  EXPECT_EQ(seen.waiting[0], waiting);
  EXPECT_EQ(seen.waiting[1], after);

  auto waiting_turn = wait_turn(waiting);
  auto after_turn = wait_turn(after);
  waiting->stop().fire();
  EXPECT_FALSE(waiting_turn.get());
  EXPECT_EQ(line_.size(), 2u);
  // Its leaving gives no turn to the next while the front still runs.
  EXPECT_FALSE(after->at_front());
  line_.leave(running);
  EXPECT_TRUE(after_turn.get());
  line_.leave(after);
}

TEST_F(SessionLineTest, AStopBeforeTheTurnWinsOverTheTurn) {
  auto only = line_.join();
  only->stop().fire();
  auto turn = wait_turn(only);
  EXPECT_FALSE(turn.get());
  EXPECT_EQ(line_.size(), 0u);
  // The line serves the next place as usual.
  auto next = line_.join();
  EXPECT_TRUE(wait_turn(next).get());
  line_.leave(next);
}

}  // namespace
