#pragma once
// What the user set on a server session, and the news that a connection id
// lost a session while it held some of it.
//
// The user's session of an id lives through generations: the runs sent for
// it carry the generation they were sent in (the one current when they
// joined the id's line). A session that closes while it holds something (a
// pool closing one of its connections: lost, failing its ping; a SQL Server
// session going away) reports the loss against the current generation. From
// then on every run sent for that generation answers the loss and never
// reaches a server: those already waiting, and those that join until the
// loss's answer has gone back to the page. Only once it has does a new
// generation begin, whose runs use a new session.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace ostrafel::db {

// What a session holds that a new session would not: each kind of state the
// user's statements set on it.
class SessionState {
 public:
  enum Bit : std::uint16_t {
    transaction = 1,        // an open transaction
    autocommit_off = 2,     // autocommit switched off
    settings = 4,           // SET values
    temporary_tables = 8,
    variables = 16,         // session (user) variables
    database = 32,          // the current database of a USE
    prepared = 64,          // prepared statements
    cursors = 128,          // cursors kept past their transaction
    listening = 256,        // LISTEN registrations
    locks = 512,            // session locks (advisory locks, table locks)
    unknown = 1024,         // what statements whose effect cannot be read set
  };

  SessionState() = default;
  constexpr SessionState(Bit bit) : bits_(bit) {}  // NOLINT: a single kind converts
  static SessionState of_bits(std::uint16_t bits) {
    SessionState s;
    s.bits_ = bits;
    return s;
  }

  explicit operator bool() const { return bits_ != 0; }
  bool has(Bit bit) const { return (bits_ & bit) != 0; }
  void add(SessionState other) { bits_ |= other.bits_; }
  void remove(SessionState other) { bits_ &= static_cast<std::uint16_t>(~other.bits_); }
  std::uint16_t bits() const { return bits_; }
  friend bool operator==(SessionState, SessionState) = default;

  // "an open transaction, SET values and temporary tables": what it holds,
  // as a run tells the user; empty when it holds nothing.
  std::string describe() const;

 private:
  std::uint16_t bits_ = 0;
};

// What a connection id lost with a server session: what the session held,
// and whether a statement that may have committed its open transaction (a
// COMMIT whose answer never came) was under way, so that the transaction's
// fate is unknown rather than rolled back.
struct LostSession {
  SessionState held;
  bool ending_transaction = false;

  explicit operator bool() const { return static_cast<bool>(held); }
  friend bool operator==(const LostSession&, const LostSession&) = default;
};

class SessionLoss {
 public:
  using Generation = std::uint64_t;

  // The generation a run sent now is sent for.
  Generation generation() const;

  // A session of the current generation closed holding `lost`. Of two
  // reports in one generation both are kept: what either session held, and
  // a transaction of unknown fate over one rolled back.
  void report(LostSession lost);

  // What the session of `generation` lost (nothing when it was not lost).
  // It stays told for every run of that generation.
  LostSession lost_for(Generation generation) const;

  // The loss of `generation` has been answered to the page: the runs sent
  // from now on belong to a new generation (and a new session). Nothing
  // changes when `generation` is not the current one, or lost nothing.
  void answered(Generation generation);

 private:
  // Kept for the generations whose runs may still be waiting; older ones are
  // let go (a run of a generation that old is told of a loss of unknown
  // content).
  static constexpr std::size_t kGenerationsKept = 64;

  mutable std::mutex mutex_;
  Generation current_ = 1;
  std::map<Generation, LostSession> lost_;
};

}  // namespace ostrafel::db
