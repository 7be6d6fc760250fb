#pragma once
// The line of the user's runs on one connection id. The id's user session
// serves them one at a time, in the order they arrived: a run joins the line
// when its call arrives (before anything awaits), waits until every run that
// arrived before it has let go of the session, runs, and leaves. Stop reaches
// the runs that were in line when it arrived: the one at the front (running)
// and those behind it (waiting), never one that arrived after it.

#include "src/db/session_loss.hpp"
#include "src/util/cancellation_token.hpp"

#include <asio/awaitable.hpp>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace ostrafel::db {

class SessionLine;

// One run's place in its id's line.
class LinePlace {
 public:
  // Fired to stop the run: while it waits, it leaves the line without
  // running; once it runs, its statement is being cancelled.
  util::CancellationToken stop() const { return stop_; }  // a copy shares the flag
  // Whether the run was at the front of the line (running, or about to).
  bool at_front() const { return turn_.fired(); }

  // The generation of the id's session the run was sent for (0: none known).
  SessionLoss::Generation sent_for() const { return sent_for_; }
  void set_sent_for(SessionLoss::Generation generation) { sent_for_ = generation; }
  // The run answered the loss of its session: once that answer has gone
  // back, the id's next runs belong to a new session.
  void mark_told_loss() { told_loss_ = true; }
  bool told_loss() const { return told_loss_; }

 private:
  friend class SessionLine;
  util::CancellationToken turn_;  // fired once every run before it left
  util::CancellationToken stop_;
  SessionLoss::Generation sent_for_ = 0;
  std::atomic<bool> told_loss_{false};
};

// What the session `place` was sent for lost, by `loss` (nothing when it was
// not lost, or for work outside a line); the place then tells it.
LostSession news_for(LinePlace* place, const SessionLoss* loss);

// What Stop found in the line when it arrived.
struct LineSnapshot {
  std::shared_ptr<LinePlace> running;               // the front, if any
  std::vector<std::shared_ptr<LinePlace>> waiting;  // behind it, in arrival order
};

class SessionLine {
 public:
  // Takes the next place at the back of the line (no await).
  std::shared_ptr<LinePlace> join();
  // Waits until the place is at the front: true then, false when it was
  // stopped before (it has left the line). Honours cancellation (it leaves).
  asio::awaitable<bool> wait_turn(std::shared_ptr<LinePlace> place);
  // The place leaves (whether it ran or not); the next one's turn comes.
  void leave(const std::shared_ptr<LinePlace>& place);
  LineSnapshot snapshot() const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<LinePlace>> places_;  // in arrival order
};

// Leaves the line when it goes, however the run ended.
class LeaveLine {
 public:
  LeaveLine(SessionLine& line, std::shared_ptr<LinePlace> place) : line_(line), place_(std::move(place)) {}
  ~LeaveLine() { line_.leave(place_); }
  LeaveLine(const LeaveLine&) = delete;
  LeaveLine& operator=(const LeaveLine&) = delete;

 private:
  SessionLine& line_;
  std::shared_ptr<LinePlace> place_;
};

}  // namespace ostrafel::db
