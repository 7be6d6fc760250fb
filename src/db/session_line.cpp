/*
 * Lets runs through one at a time by firing the turn token of whichever place reaches the front. A
 * run joins, awaits wait_turn and, once that returns true, must call leave, or those behind it
 * wait on. The list is guarded by mutex_, while turns are fired after the lock is released.
 */
#include "src/db/session_line.hpp"

#include "src/util/race.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>

namespace ostrafel::db {

using namespace asio::experimental::awaitable_operators;

LostSession news_for(LinePlace* place, const SessionLoss* loss) {
  if (!place || !loss || place->sent_for() == 0) return {};
  const LostSession lost = loss->lost_for(place->sent_for());
  if (lost) place->mark_told_loss();
  return lost;
}

std::shared_ptr<LinePlace> SessionLine::join() {
  auto place = std::make_shared<LinePlace>();
  bool first;
  {
    std::lock_guard lock(mutex_);
    places_.push_back(place);
    first = places_.size() == 1;
  }
  if (first) place->turn_.fire();
  return place;
}

// The guard takes the place out of the line on a stop and also when cancellation unwinds the
// coroutine; after true, leaving is up to the caller.
asio::awaitable<bool> SessionLine::wait_turn(std::shared_ptr<LinePlace> place) {
  struct LeaveUnlessRun {
    SessionLine* line;
    std::shared_ptr<LinePlace> place;
    bool run = false;
    ~LeaveUnlessRun() {
      if (!run) line->leave(place);
    }
  } guard{this, place};
  co_await (place->turn_.wait() || place->stop_.wait());
  // A stop wins over a turn that came in the same instant: nothing was sent.
  if (place->stop_.fired()) co_return false;
  guard.run = true;
  co_return true;
}

void SessionLine::leave(const std::shared_ptr<LinePlace>& place) {
  std::shared_ptr<LinePlace> next;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find(places_.begin(), places_.end(), place);
    // A second leave of the same place does nothing.
    if (it == places_.end()) return;
    const bool was_front = it == places_.begin();
    places_.erase(it);
    // With A, B, C in line, B leaving wakes nobody; A leaving then fires C.
    if (was_front && !places_.empty()) next = places_.front();
  }
  if (next) next->turn_.fire();
}

LineSnapshot SessionLine::snapshot() const {
  std::lock_guard lock(mutex_);
  LineSnapshot snap;
  for (const auto& place : places_) {
    // A front place whose turn has not been fired yet counts as waiting.
    if (!snap.running && place->turn_.fired()) {
      snap.running = place;
    } else {
      snap.waiting.push_back(place);
    }
  }
  return snap;
}

std::size_t SessionLine::size() const {
  std::lock_guard lock(mutex_);
  return places_.size();
}

}  // namespace ostrafel::db
