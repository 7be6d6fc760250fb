#pragma once
// What the user set on a server session, and the news that a connection id
// lost a session while it held some of it. Whatever closes such a session
// reports it with what it held: a pool closing one of its connections (lost,
// failing its ping, closed for idleness), a SQL Server session going away.
// The id's next run of the user's text takes the news and says so instead of
// running on a new session as if nothing happened.

#include <atomic>
#include <cstdint>
#include <string>

namespace ostrafel::db {

// What a session holds that a new session would not: each kind of state the
// user's statements set on it.
class SessionState {
 public:
  enum Bit : std::uint8_t {
    transaction = 1,       // an open transaction
    autocommit_off = 2,    // autocommit switched off
    settings = 4,          // SET values
    temporary_tables = 8,
    variables = 16,        // session (user) variables
    database = 32,         // the current database of a USE
    prepared = 64,         // prepared statements
  };

  SessionState() = default;
  constexpr SessionState(Bit bit) : bits_(bit) {}  // NOLINT: a single kind converts
  static SessionState of_bits(std::uint8_t bits) {
    SessionState s;
    s.bits_ = bits;
    return s;
  }

  explicit operator bool() const { return bits_ != 0; }
  bool has(Bit bit) const { return (bits_ & bit) != 0; }
  void add(SessionState other) { bits_ |= other.bits_; }
  void remove(SessionState other) { bits_ &= static_cast<std::uint8_t>(~other.bits_); }
  std::uint8_t bits() const { return bits_; }
  friend bool operator==(SessionState, SessionState) = default;

  // "an open transaction, SET values and temporary tables": what it holds,
  // as a run tells the user; empty when it holds nothing.
  std::string describe() const;

 private:
  std::uint8_t bits_ = 0;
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
  // Of two reports before a take, both are kept: what either session held,
  // and a transaction of unknown fate over one rolled back.
  void report(LostSession lost) {
    lost_.fetch_or(static_cast<std::uint16_t>(lost.held.bits() | (lost.ending_transaction ? kEnding : 0)));
  }
  // What the sessions lost since the last take held (nothing when none was
  // lost); forgets it.
  LostSession take() {
    const std::uint16_t bits = lost_.exchange(0);
    return LostSession{.held = SessionState::of_bits(static_cast<std::uint8_t>(bits & 0xff)),
                       .ending_transaction = (bits & kEnding) != 0};
  }

 private:
  static constexpr std::uint16_t kEnding = 0x100;
  std::atomic<std::uint16_t> lost_{0};
};

}  // namespace ostrafel::db
