#pragma once
// A pool of server connections of one database kind (PostgreSQL, MySQL).
//
// At most `max_connections` connections exist at once. An acquire waits for
// one of that many places, first come first served, then takes an idle
// connection (pinged first; one that does not answer is closed and the next
// is tried) or opens a new one, retrying refused connections with a growing
// pause. The whole acquire, waiting and retries included, ends within the
// acquire time-out. A connection given back is closed when it cannot serve
// another statement (abandoned mid-statement, lost), when it is older than the
// lifetime, or when the pool has closed; otherwise it becomes idle at once
// (the ping before hand-out finds one that died meanwhile). A maintenance
// pass closes idle connections past the idle time-out or the lifetime.
//
// The connection a user's run last took is the user's session: the next
// user's run takes it again (or, when it closed, the most recently returned,
// which becomes their session); other work (schema listings, cancels) takes
// the least recently returned other one and gives it back behind the others.
// It takes the user's session only while that holds nothing of the user's
// and no other connection can be had, and never one that holds something (an
// open transaction, autocommit off, SET values, ...). A connection that
// closes holding what the user set on it (abandoned, lost, failing its ping,
// or the pool going) is reported where report_session_losses_to() says. A
// session that holds anything is never closed for idleness or age.
//
// The pool keeps no lock across an await; its time limits for idleness and
// lifetime come from an injectable clock, so tests need not wait for them.
// Callers await it on a strand (or a one-thread executor): an acquire races
// its work against its time-out with awaitable operators, whose branches run
// on the caller's executor.

#include "src/db/clock.hpp"
#include "src/db/session_loss.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace ostrafel::store {
struct ConnectionInfo;
}

namespace ostrafel::db {

// The profile fields a pooled connection is opened with, used as they are.
struct PooledProfile {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string database;
};

PooledProfile pooled_profile(const store::ConnectionInfo& profile);


using PoolClock = std::chrono::steady_clock;

struct PoolSettings {
  std::size_t max_connections = 5;
  std::chrono::milliseconds acquire_timeout{10'000};
  std::chrono::seconds idle_timeout{600};
  std::chrono::seconds max_lifetime{1800};
  std::chrono::seconds maintenance_period{600};
  // The clock of the idle time-out and the lifetime; null: the steady clock.
  std::shared_ptr<const Clock> clock;
};

// Why an acquire gave no connection.
struct PoolFailure {
  enum class Kind {
    timed_out_waiting,     // every place stayed taken by running work
    timed_out_connecting,  // no connection could be opened in time
    closed,                // the pool has closed
    connect_failed,        // opening a connection failed for good
  };
  Kind kind;
  // The text the user reads, e.g. "pool timed out while waiting for an open
  // connection" or "error returned from database: ...".
  std::string text;
  // Whether the failure means the connection to the server is lost (an I/O
  // failure of a connection-loss kind, or a connect that kept failing).
  bool connection_lost = false;
};

// One open server connection of some kind, as the pool holds it.
class PooledConnection {
 public:
  virtual ~PooledConnection() = default;  // closes the connection

  // Sends one request that the server must answer; false when it does not.
  // Honours cancellation (the connection is then unusable).
  virtual asio::awaitable<bool> ping() = 0;

  // Whether the connection can serve another statement: still open and not
  // in the middle of one.
  virtual bool reusable() const = 0;

  // Whether the server session is inside a transaction the user opened; in
  // the middle of a statement, or once the connection broke, whether it was
  // when last known.
  virtual bool in_transaction() const { return false; }

  // Whether the server session has autocommit switched off, as the server
  // last said.
  virtual bool autocommit_off() const { return false; }

  // Whether the statement under way may end the session's transaction with a
  // commit (a COMMIT, or text that commits implicitly): set as it is sent,
  // cleared once its answer is read. A connection that closes meanwhile
  // cannot tell whether its transaction was committed or rolled back.
  bool commit_under_way() const { return commit_under_way_; }
  void set_commit_under_way(bool under_way) { commit_under_way_ = under_way; }

 private:
  bool commit_under_way_ = false;
};

// Who asks for a connection: a run of the user's text, or other work.
enum class AcquireFor { user_run, other };

// Why opening one connection failed.
struct ConnectFailure {
  std::string text;
  bool retry = false;            // refused, or a server that is starting or full
  bool connection_lost = false;  // an I/O failure of a connection-loss kind
  bool refused = false;          // nothing listens at the address
};

// Opens the connections of one pool with the settings it keeps.
class ConnectionFactory {
 public:
  virtual ~ConnectionFactory() = default;
  // One attempt. Honours cancellation (nothing is left open then).
  virtual asio::awaitable<std::expected<std::unique_ptr<PooledConnection>, ConnectFailure>> open() = 0;
};

namespace detail {
class PoolCore;
class PoolHandle;
struct PoolEntry;
}  // namespace detail

// One connection taken from a pool. It goes back when the lease ends.
class PoolLease {
 public:
  PoolLease();
  PoolLease(PoolLease&&) noexcept;
  PoolLease& operator=(PoolLease&&) noexcept;
  ~PoolLease();

  explicit operator bool() const { return entry_ != nullptr; }
  PooledConnection& connection() const;

  // Gives the connection back now instead of at the end of the lease.
  void release();

  // Puts a connection that was just opened into the idle set at once,
  // without the check a give-back makes.
  void keep_idle();

  // What a statement of the user's may have left on this session: what its
  // loss would take with it. A session that holds anything (or is inside a
  // transaction, or has autocommit off) is never closed for idleness or age.
  void note_user_state(SessionState set);
  // What the server says the session holds now, in place of what was noted.
  void replace_user_state(SessionState held);
  // What was noted of the user's on this session so far.
  SessionState user_state() const;
  // Whether the session holds anything of the user's: it is not clean.
  bool holds_user_state() const;
  // Closes the connection instead of giving it back (what it held is
  // reported as lost).
  void close();

 private:
  friend class detail::PoolCore;
  PoolLease(std::shared_ptr<detail::PoolCore> core, std::unique_ptr<detail::PoolEntry> entry);

  std::shared_ptr<detail::PoolCore> core_;  // kept alive while a connection is out
  std::unique_ptr<detail::PoolEntry> entry_;
};

// A shared handle: copies share one pool, which closes when the last copy
// goes (connections still leased close when they come back).
class ConnectionPool {
 public:
  ConnectionPool() = default;

  // Creates a pool and starts its maintenance task on `ex`.
  static ConnectionPool create(const asio::any_io_executor& ex, std::unique_ptr<ConnectionFactory> factory,
                               PoolSettings settings = {});

  explicit operator bool() const { return handle_ != nullptr; }

  // Takes a connection; see the file comment. Honours cancellation.
  asio::awaitable<std::expected<PoolLease, PoolFailure>> acquire(AcquireFor purpose = AcquireFor::other) const;

  // Where the pool reports a connection that it closes (or that closes
  // because the pool went) while its session is inside an open transaction.
  void report_session_losses_to(std::shared_ptr<SessionLoss> losses) const;

  // One maintenance pass now: closes idle connections past the idle time-out
  // or the lifetime (the maintenance task calls this every period).
  void run_maintenance() const;

  std::size_t idle_count() const;
  std::size_t open_count() const;     // idle, in use, being opened or checked
  std::size_t waiting_count() const;  // acquires waiting for a place

  const PoolSettings& settings() const;

 private:
  std::shared_ptr<detail::PoolHandle> handle_;  // shared by the copies of this pool
};

// The text of an acquire on a pool that has closed (both time-outs read
// kPoolTimedOutText, driver_error.hpp).
inline constexpr const char* kPoolClosedText = "attempted to acquire a connection on a closed pool";

}  // namespace ostrafel::db
