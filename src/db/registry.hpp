#pragma once
// The registry of open connections and their side tables, keyed by connection
// id (compared byte for byte). Each map has its own lock, held for one map
// operation and never across an await, so every operation here is a plain
// call that cannot deadlock with another.
//
// The user's runs on one id take turns (session_line.hpp), but other work
// may overlap them, so the server-side session ids of running statements are
// kept per run: each run records its own under a ticket and removes only its
// own; a cancel takes them all.
//
// A kind plugs in elsewhere (connection.hpp); the registry does not look into
// a DbConnection.

#include "src/db/clock.hpp"
#include "src/db/connection.hpp"
#include "src/db/session_line.hpp"
#include "src/db/session_loss.hpp"
#include "src/util/cancellation_token.hpp"
#include "src/util/locked.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrafel::db {

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(std::shared_ptr<const Clock> clock = steady_clock());

  // The clock of every long time constant of the registry and its users.
  const Clock& clock() const { return *clock_; }

  bool has_connection(const std::string& id) const;
  // A further share of the id's open connection, or "connection lost".
  std::expected<DbConnection, std::string> live_connection(const std::string& id) const;
  // Stores `connection` under the id, replacing (and letting go of) any other.
  void store_connection(const std::string& id, DbConnection connection);
  // Lets go of the id's connection (a run holding its own share finishes on
  // it), then of its SQL Server verification time. Absent ids are no error.
  void discard_connection(const std::string& id);

  // How often the id was released (its profile saved, closed or deleted).
  // A connect or a schema listing that began at one count and ends at
  // another belongs to what was released: it is not kept.
  std::uint64_t release_count(const std::string& id) const;
  void mark_released(const std::string& id);
  // Stores a connection opened since the id's release count was `seen`,
  // unless the id was released meanwhile; answers whether it is stored.
  bool store_connection_unless_released(const std::string& id, DbConnection connection, std::uint64_t seen);

  void mark_sqlserver_verified(const std::string& id);
  // Time since the id was last known good (zero when the instant lies ahead),
  // or none.
  std::optional<std::chrono::steady_clock::duration> sqlserver_verified_elapsed(const std::string& id) const;

  using BackendTicket = std::uint64_t;
  // Records the server-side session id of a statement that a run of the id
  // is about to send; the ticket removes exactly this record again.
  BackendTicket set_backend_id(const std::string& id, std::uint64_t session_id);
  // How a run found its record when it removed it, its statement over.
  enum class RecordEnd {
    untouched,  // no cancel came for it
    withdrawn,  // a cancel was on its way but had sent nothing: it sends nothing now
    sending,    // a cancel is being sent for it: the run waits until that is over
    taken,      // a cancel reached the server for it (the record was gone)
  };
  RecordEnd remove_backend_id(const std::string& id, BackendTicket ticket);
  // Removes the record whatever a cancel does with it (its session closes).
  void drop_backend_id(const std::string& id, BackendTicket ticket);
  // Removes and returns every session id recorded for the id, oldest first
  // (empty when none): each names a running statement to cancel.
  std::vector<std::uint64_t> take_backend_ids(const std::string& id);

  // The records a cancel is about to send its server-side cancels for.
  struct CancelBatch {
    std::vector<std::uint64_t> sessions;  // oldest first
    std::vector<BackendTicket> tickets;   // one per session
    bool already_under_way = false;       // another cancel is sending for some record of the id
  };
  // Marks every record of the id that no other cancel is handling as under
  // cancel and answers them; the records stay until end_cancel.
  CancelBatch begin_cancel(const std::string& id);
  // Just before the cancel of a record is sent: true when its run still
  // waits for its statement (the cancel is then being sent), false when the
  // run withdrew it meanwhile (nothing may be sent: its statement is over,
  // and the session may already run another). Either way end_cancel follows.
  bool claim_cancel(const std::string& id, BackendTicket ticket);
  // The cancel of a record is over: one that reached the server removes it,
  // one that failed leaves it recorded as before (the run goes on).
  void end_cancel(const std::string& id, BackendTicket ticket, bool reached_server);
  // While cancels of the id's records are being sent: a token that fires
  // once the last of them is over (a run whose statement ended meanwhile
  // waits for it, so that a late cancel never reaches the next statement).
  std::optional<util::CancellationToken> cancels_under_way(const std::string& id) const;

  void set_database_override(const std::string& id, std::string database);
  std::optional<std::string> database_override(const std::string& id) const;
  void clear_database_override(const std::string& id);
  // Forgets the id's USE target only while it is still `database`.
  void drop_database_override(const std::string& id, const std::string& database);

  // Where the id's sessions report that they were closed holding what the
  // user set (made on first use; the id's connections keep a share).
  std::shared_ptr<SessionLoss> session_loss(const std::string& id);
  // What the session that the run at `place` was sent for lost (nothing
  // when it was not lost, or for work outside the id's line); the place
  // then tells it.
  LostSession session_news(const std::string& id, LinePlace* place);
  // The id was released on purpose: what its old sessions report from now on
  // goes nowhere.
  void forget_session_loss(const std::string& id);

  // The line of the user's runs on the id (made on first use, kept).
  std::shared_ptr<SessionLine> session_line(const std::string& id);

 private:
  struct BackendRecord {
    enum class Cancel { none, pending, sending };
    BackendTicket ticket;
    std::uint64_t session_id;
    Cancel cancel = Cancel::none;
  };

  std::shared_ptr<const Clock> clock_;
  util::Locked<std::unordered_map<std::string, DbConnection>> connections_;
  util::Locked<std::unordered_map<std::string, std::vector<BackendRecord>>> backend_ids_;
  util::Locked<std::unordered_map<std::string, std::string>> database_overrides_;
  util::Locked<std::unordered_map<std::string, Clock::time_point>> sqlserver_verified_at_;
  util::Locked<std::unordered_map<std::string, std::uint64_t>> release_counts_;
  util::Locked<std::unordered_map<std::string, std::shared_ptr<SessionLoss>>> session_losses_;
  util::Locked<std::unordered_map<std::string, std::shared_ptr<SessionLine>>> session_lines_;
  struct CancelsInFlight {
    std::size_t count = 0;
    util::CancellationToken over;
  };
  util::Locked<std::unordered_map<std::string, CancelsInFlight>> cancels_in_flight_;
  std::atomic<BackendTicket> next_ticket_{1};
};

// A new, empty registry (start-up makes one).
std::shared_ptr<ConnectionRegistry> new_connection_registry(std::shared_ptr<const Clock> clock = steady_clock());

}  // namespace ostrafel::db
