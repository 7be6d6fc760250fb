#include "src/db/pool.hpp"

#include "src/db/driver_error.hpp"
#include "src/store/records.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/locked.hpp"
#include "src/util/race.hpp"

#include <asio/experimental/as_tuple.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <utility>
#include <variant>
#include <vector>

namespace ostrafel::db {

PooledProfile pooled_profile(const store::ConnectionInfo& profile) {
  return PooledProfile{profile.host, profile.port, profile.username, profile.database};
}

using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace detail {

// One open connection with the times the pool's limits are measured from.
// Counts itself in its pool's number of open connections while it lives.
// What a pool's entries tell it when they close.
struct PoolTally {
  std::atomic<std::size_t> open{0};  // connections that exist or are being opened
  std::atomic<std::uint64_t> next_serial{1};
  // The serial of the connection that serves the user's runs (0: none yet,
  // or it closed): their session.
  std::atomic<std::uint64_t> user_session{0};
  // Where a connection closed inside an open transaction is reported.
  util::Locked<std::shared_ptr<SessionLoss>> losses;
};

// One open connection with the times the pool's limits are measured from.
// Counts itself in its pool's number of open connections while it lives,
// and reports a session lost when it closes holding what the user set on it
// (an open transaction included).
struct PoolEntry {
  PoolEntry(std::unique_ptr<PooledConnection> c, PoolClock::time_point opened, PoolTally& pool_tally)
      : connection(std::move(c)), opened_at(opened), idle_since(opened), tally(&pool_tally),
        serial(pool_tally.next_serial.fetch_add(1)) {}
  ~PoolEntry() {
    const SessionState held = holding();
    if (held) {
      if (auto losses = tally->losses.with([](const auto& l) { return l; })) {
        losses->report(LostSession{.held = held,
                                   .ending_transaction = connection->in_transaction() && connection->commit_under_way()});
      }
    }
    std::uint64_t mine = serial;
    tally->user_session.compare_exchange_strong(mine, 0);
    connection.reset();
    tally->open.fetch_sub(1);
  }
  // What the session holds of the user's: what the user's statements left
  // on it, and what the server says (an open transaction, autocommit off).
  SessionState holding() const {
    SessionState held = user_state;
    if (connection->in_transaction()) held.add(SessionState::transaction);
    if (connection->autocommit_off()) held.add(SessionState::autocommit_off);
    return held;
  }
  // Kept past the idle time-out and the lifetime: the user would lose what
  // the session holds.
  bool pinned() const { return in_transaction || static_cast<bool>(holding()); }
  PoolEntry(const PoolEntry&) = delete;
  PoolEntry& operator=(const PoolEntry&) = delete;

  std::unique_ptr<PooledConnection> connection;
  PoolClock::time_point opened_at;
  PoolClock::time_point idle_since;
  bool in_transaction = false;  // given back inside an open transaction
  AcquireFor lent_for = AcquireFor::user_run;  // who has it now, or had it last
  PoolTally* tally;             // the pool's; the pool outlives its entries
  std::uint64_t serial;         // tells the user's session from the others
  SessionState user_state;      // what the user's statements set on it
};

class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  PoolCore(asio::any_io_executor ex, std::unique_ptr<ConnectionFactory> factory, PoolSettings settings)
      : ex_(std::move(ex)), factory_(std::move(factory)), settings_(std::move(settings)),
        free_places_(settings_.max_connections) {
    if (!settings_.clock) settings_.clock = steady_clock();
  }

  const PoolSettings& settings() const { return settings_; }
  const asio::any_io_executor& executor() const { return ex_; }

  asio::awaitable<std::expected<PoolLease, PoolFailure>> acquire(AcquireFor purpose);
  // Returns a connection: closed when it cannot be kept, otherwise idle.
  void give_back(std::unique_ptr<PoolEntry> entry);
  // Closes a lent connection instead of taking it back.
  void close_lent(std::unique_ptr<PoolEntry> entry) {
    entry.reset();
    release_place();
  }
  void close();
  void run_maintenance();

  std::size_t idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }
  std::size_t open_count() const { return tally_.open.load(); }
  void report_session_losses_to(std::shared_ptr<SessionLoss> losses) {
    tally_.losses.with([&](auto& l) { l = std::move(losses); });
  }
  std::size_t waiting_count() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }

 private:
  enum class Phase { waiting, connecting };

  // A taken place; gives it back unless handed on to a lease.
  class Place {
   public:
    explicit Place(PoolCore* core) : core_(core) {}
    Place(Place&& o) noexcept : core_(std::exchange(o.core_, nullptr)) {}
    Place& operator=(Place&&) = delete;
    ~Place() {
      if (core_) core_->release_place();
    }
    void hand_on() { core_ = nullptr; }

   private:
    PoolCore* core_;
  };

  // Completes with no error once the caller holds a place, or with shut_down
  // when the pool closes first.
  template <typename CompletionToken>
  auto async_take_place(CompletionToken&& token);
  asio::awaitable<std::expected<PoolLease, PoolFailure>> acquire_within(PoolClock::time_point deadline,
                                                                        Phase& phase, AcquireFor purpose);
  std::unique_ptr<PoolEntry> pop_idle(AcquireFor purpose);
  void release_place();
  void cancel_waiter(std::uint64_t id);

  using Waiter = std::move_only_function<void(std::error_code)>;
  struct WaitingAcquire {
    std::uint64_t id;
    Waiter wake;
  };

  asio::any_io_executor ex_;
  std::unique_ptr<ConnectionFactory> factory_;
  PoolSettings settings_;
  PoolTally tally_;

  // Guards the members below; never held across an await or while a
  // connection is opened, pinged or closed.
  mutable std::mutex mutex_;
  bool closed_ = false;
  std::size_t free_places_;
  std::uint64_t next_waiter_id_ = 0;
  std::list<WaitingAcquire> waiting_;               // in arrival order
  std::deque<std::unique_ptr<PoolEntry>> idle_;      // most recently returned last
};

template <typename CompletionToken>
auto PoolCore::async_take_place(CompletionToken&& token) {
  return asio::async_initiate<CompletionToken, void(std::error_code)>(
      [this](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto handler_ex = asio::get_associated_executor(handler, ex_);
        Waiter wake = [handler_ex, h = std::move(handler)](std::error_code ec) mutable {
          asio::post(handler_ex, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
        };
        std::unique_lock lock(mutex_);
        if (closed_) {
          lock.unlock();
          wake(asio::error::shut_down);
          return;
        }
        if (free_places_ > 0 && waiting_.empty()) {
          --free_places_;
          lock.unlock();
          wake(std::error_code{});
          return;
        }
        const std::uint64_t id = next_waiter_id_++;
        waiting_.push_back(WaitingAcquire{id, std::move(wake)});
        lock.unlock();
        if (slot.is_connected()) {
          slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
            if (auto core = weak.lock()) core->cancel_waiter(id);
          });
        }
      },
      token);
}

void PoolCore::cancel_waiter(std::uint64_t id) {
  Waiter wake;
  {
    std::lock_guard lock(mutex_);
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
      if (it->id == id) {
        wake = std::move(it->wake);
        waiting_.erase(it);
        break;
      }
    }
  }
  if (wake) wake(asio::error::operation_aborted);
}

void PoolCore::release_place() {
  Waiter wake;
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && !waiting_.empty()) {
      wake = std::move(waiting_.front().wake);
      waiting_.pop_front();
    } else {
      ++free_places_;
    }
  }
  if (wake) wake(std::error_code{});  // the place passes straight to the first waiter
}

// The idle connection to hand out: for a user's run their session, else
// the most recently returned; for other work the least recently returned
// that is not the user's session or inside a transaction (so that the user's
// session stays theirs), and one of those only when no new connection may
// be opened.
std::unique_ptr<PoolEntry> PoolCore::pop_idle(AcquireFor purpose) {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  const std::uint64_t user_session = tally_.user_session.load();
  const auto is_users = [&](const std::unique_ptr<PoolEntry>& e) {
    return e->serial == user_session || e->pinned();
  };
  auto chosen = idle_.end();
  if (purpose == AcquireFor::user_run) {
    chosen = std::find_if(idle_.begin(), idle_.end(), [&](const auto& e) { return e->serial == user_session; });
    if (chosen == idle_.end()) chosen = std::prev(idle_.end());
  } else {
    chosen = std::find_if(idle_.begin(), idle_.end(), [&](const auto& e) { return !is_users(e); });
    if (chosen == idle_.end()) {
      // The user's session only while it holds nothing of theirs, and only
      // when no other connection may be opened.
      const bool may_open = tally_.open.load() < settings_.max_connections;
      if (may_open) return nullptr;
      chosen = std::find_if(idle_.begin(), idle_.end(), [&](const auto& e) { return !e->pinned(); });
      if (chosen == idle_.end()) return nullptr;
    }
  }
  auto entry = std::move(*chosen);
  idle_.erase(chosen);
  entry->lent_for = purpose;
  if (purpose == AcquireFor::user_run) tally_.user_session.store(entry->serial);
  return entry;
}

asio::awaitable<std::expected<PoolLease, PoolFailure>> PoolCore::acquire(AcquireFor purpose) {
  auto self = shared_from_this();
  const auto deadline = PoolClock::now() + settings_.acquire_timeout;
  Phase phase = Phase::waiting;
  asio::steady_timer budget(ex_, deadline);
  std::variant<std::expected<PoolLease, PoolFailure>, std::monostate> outcome;
  try {
    outcome = co_await (acquire_within(deadline, phase, purpose) || budget.async_wait(asio::use_awaitable));
  } catch (const std::system_error& e) {
    if (e.code() == asio::error::operation_aborted) throw;  // the caller gave up
    co_return std::unexpected(PoolFailure{PoolFailure::Kind::connect_failed,
                                          fmt::format("error communicating with database: {}", e.what()), true});
  }
  if (util::first_won(outcome)) co_return std::get<0>(std::move(outcome));
  const bool waited_for_place = phase == Phase::waiting;
  co_return std::unexpected(PoolFailure{
      waited_for_place ? PoolFailure::Kind::timed_out_waiting : PoolFailure::Kind::timed_out_connecting,
      std::string(kPoolTimedOutText), !waited_for_place});
}

asio::awaitable<std::expected<PoolLease, PoolFailure>> PoolCore::acquire_within(PoolClock::time_point deadline,
                                                                                Phase& phase, AcquireFor purpose) {
  auto [ec] = co_await async_take_place(asio::experimental::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw std::system_error(ec);
  if (ec) co_return std::unexpected(PoolFailure{PoolFailure::Kind::closed, kPoolClosedText, true});
  Place place(this);
  phase = Phase::connecting;

  while (auto entry = pop_idle(purpose)) {
    if (co_await entry->connection->ping()) {
      place.hand_on();
      co_return PoolLease(shared_from_this(), std::move(entry));
    }
  }

  // Opening a new connection: refusals are tried again after a pause that
  // starts at 10 ms and doubles up to a fifth of the time that is left now.
  const auto time_left = std::max(deadline - PoolClock::now(), PoolClock::duration::zero());
  const auto longest_pause = std::chrono::duration_cast<std::chrono::milliseconds>(time_left / 5);
  std::chrono::milliseconds pause = 10ms;
  asio::steady_timer pause_timer(ex_);
  for (;;) {
    tally_.open.fetch_add(1);
    struct Uncount {
      std::atomic<std::size_t>* count;
      ~Uncount() {
        if (count) count->fetch_sub(1);
      }
    } uncount{&tally_.open};
    auto opened = co_await factory_->open();
    if (opened) {
      uncount.count = nullptr;  // the entry counts itself from here on
      auto entry = std::make_unique<PoolEntry>(std::move(*opened), settings_.clock->now(), tally_);
      entry->lent_for = purpose;
      if (purpose == AcquireFor::user_run) tally_.user_session.store(entry->serial);
      place.hand_on();
      co_return PoolLease(shared_from_this(), std::move(entry));
    }
    // Nothing listening where a pool that never had a connection asks is said
    // at once; one that had connections tries again (a server that restarts).
    const bool never_opened = tally_.next_serial.load() == 1;
    if (!opened.error().retry || (opened.error().refused && never_opened)) {
      co_return std::unexpected(PoolFailure{PoolFailure::Kind::connect_failed, std::move(opened.error().text),
                                            opened.error().connection_lost});
    }
    pause_timer.expires_after(pause);
    co_await pause_timer.async_wait(asio::use_awaitable);
    pause = std::min(pause * 2, std::max(longest_pause, 10ms));
  }
}

void PoolCore::give_back(std::unique_ptr<PoolEntry> entry) {
  bool keep;
  {
    std::lock_guard lock(mutex_);
    keep = !closed_;
  }
  keep = keep && entry->connection->reusable() &&
         (entry->pinned() || settings_.clock->now() - entry->opened_at < settings_.max_lifetime);
  if (keep) {
    // Idle at once: an acquire that follows straight away finds it (a check
    // in flight would let it open another connection meanwhile).
    std::lock_guard lock(mutex_);
    entry->idle_since = settings_.clock->now();
    entry->in_transaction = entry->connection->in_transaction();
    // Other work's connections queue behind the user's session, which the
    // user's next run takes (the most recently returned).
    if (!closed_ && entry->lent_for == AcquireFor::other) {
      idle_.push_front(std::move(entry));
    } else if (!closed_) {
      idle_.push_back(std::move(entry));
    }
  }
  entry.reset();
  release_place();
}

void PoolCore::close() {
  std::deque<std::unique_ptr<PoolEntry>> idle;
  std::list<WaitingAcquire> waiting;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    idle.swap(idle_);
    waiting.swap(waiting_);
  }
  idle.clear();
  for (auto& w : waiting) w.wake(asio::error::shut_down);
}

void PoolCore::run_maintenance() {
  const auto now = settings_.clock->now();
  std::vector<std::unique_ptr<PoolEntry>> expired;
  {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end();) {
      const bool past_limits =
          now - (*it)->idle_since > settings_.idle_timeout || now - (*it)->opened_at > settings_.max_lifetime;
      if (past_limits && !(*it)->pinned()) {
        expired.push_back(std::move(*it));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // `expired` closes them here, outside the lock.
}

// What the copies of a ConnectionPool share: closing the pool when the last
// copy goes, and the maintenance task's stop signal.
class PoolHandle {
 public:
  explicit PoolHandle(std::shared_ptr<PoolCore> core) : core_(std::move(core)) {}
  ~PoolHandle() {
    core_->close();
    stop_.fire();
  }
  PoolHandle(const PoolHandle&) = delete;
  PoolHandle& operator=(const PoolHandle&) = delete;

  PoolCore& core() const { return *core_; }
  const util::CancellationToken& stop_token() const { return stop_; }
  std::weak_ptr<PoolCore> weak_core() const { return core_; }

 private:
  std::shared_ptr<PoolCore> core_;
  util::CancellationToken stop_;
};

}  // namespace detail

namespace {

// Runs a maintenance pass every period for as long as the pool is open; it
// holds the pool only during a pass.
asio::awaitable<void> maintain(std::weak_ptr<detail::PoolCore> weak, util::CancellationToken stop,
                               std::chrono::seconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    auto woke = co_await (timer.async_wait(asio::use_awaitable) || stop.wait());
    if (util::second_won(woke)) co_return;
    auto core = weak.lock();
    if (!core) co_return;
    core->run_maintenance();
  }
}

}  // namespace

PoolLease::PoolLease(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<detail::PoolEntry> entry)
    : core_(std::move(core)), entry_(std::move(entry)) {}

PoolLease::PoolLease() = default;

PoolLease::PoolLease(PoolLease&& o) noexcept = default;

PoolLease& PoolLease::operator=(PoolLease&& o) noexcept {
  if (this != &o) {
    release();
    core_ = std::move(o.core_);
    entry_ = std::move(o.entry_);
  }
  return *this;
}

PoolLease::~PoolLease() { release(); }

PooledConnection& PoolLease::connection() const { return *entry_->connection; }

void PoolLease::keep_idle() { release(); }

void PoolLease::note_user_state(SessionState set) {
  if (entry_) entry_->user_state.add(set);
}

void PoolLease::replace_user_state(SessionState held) {
  if (entry_) entry_->user_state = held;
}

SessionState PoolLease::user_state() const { return entry_ ? entry_->user_state : SessionState{}; }

bool PoolLease::holds_user_state() const { return entry_ && entry_->pinned(); }

void PoolLease::close() {
  if (!entry_) return;
  auto core = std::move(core_);
  core->close_lent(std::move(entry_));
}

void PoolLease::release() {
  if (!entry_) return;
  auto core = std::move(core_);
  core->give_back(std::move(entry_));
}

ConnectionPool ConnectionPool::create(const asio::any_io_executor& ex, std::unique_ptr<ConnectionFactory> factory,
                                      PoolSettings settings) {
  auto core = std::make_shared<detail::PoolCore>(ex, std::move(factory), std::move(settings));
  ConnectionPool pool;
  pool.handle_ = std::make_shared<detail::PoolHandle>(core);
  asio::co_spawn(ex, maintain(core, pool.handle_->stop_token(), core->settings().maintenance_period),
                 asio::detached);
  return pool;
}

asio::awaitable<std::expected<PoolLease, PoolFailure>> ConnectionPool::acquire(AcquireFor purpose) const {
  // Holds the handle for the whole acquire, so the pool stays open meanwhile.
  auto handle = handle_;
  co_return co_await handle->core().acquire(purpose);
}

void ConnectionPool::run_maintenance() const { handle_->core().run_maintenance(); }

void ConnectionPool::report_session_losses_to(std::shared_ptr<SessionLoss> losses) const {
  handle_->core().report_session_losses_to(std::move(losses));
}

std::size_t ConnectionPool::idle_count() const { return handle_->core().idle_count(); }

std::size_t ConnectionPool::open_count() const { return handle_->core().open_count(); }

std::size_t ConnectionPool::waiting_count() const { return handle_->core().waiting_count(); }

const PoolSettings& ConnectionPool::settings() const { return handle_->core().settings(); }

}  // namespace ostrafel::db
