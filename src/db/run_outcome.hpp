#pragma once
// What one run of a SQL text gives: the result sets it wrote, with the text of
// an SQL error that ended it after them (only SQL Server scripts in GO batches
// report one that way), or a failure that carries no result sets.

#include "src/db/result_writer.hpp"
#include "src/db/session_lexis.hpp"
#include "src/db/session_loss.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// The answer of a run that Stop ended, by whose first word the page knows it.
inline constexpr std::string_view kCancelledText = "cancelled: query cancelled by user";

// What a run answers when a statement reached the server and its answer
// never came: nobody knows whether it took effect.
inline constexpr std::string_view kOutcomeUnknownText =
    "The outcome is unknown: the statement may have taken effect; check before running it again.";

// The answer of a run that Stop ended while the server still had its
// statement and did not answer within the settle limit.
inline std::string stop_unanswered_text() {
  return std::string("Stop got no answer from the server in time. ") + std::string(kOutcomeUnknownText);
}

// The note on the result of a statement that finished before Stop's cancel
// reached it.
inline constexpr std::string_view kStopTooLateText =
    "Stop came too late: the statement had finished before the cancel reached the server; this is its result.";

// The answer of a run that Stop ended while it waited for the previous run
// on its connection: it never reached the server.
inline constexpr std::string_view kStoppedWhileWaitingText =
    "not run: stopped while waiting for the previous run on this connection";

// The answer of a run of the user's text after the id's session was closed
// while it held an open transaction.
inline constexpr std::string_view kSessionLostText =
    "query failed: the session was lost while it held an open transaction, which the server rolled back; "
    "nothing was run, and the next run starts on a new session";

// The answer of a run of the user's text after the id's session was closed
// while it held what `lost` names. A COMMIT under way when it was lost may
// have committed the open transaction: its fate is unknown.
inline std::string session_lost_text(const LostSession& lost) {
  SessionState rest = lost.held;
  rest.remove(SessionState::transaction);
  if (lost.ending_transaction) {
    return std::string(
               "query failed: the session was lost while a statement that may have committed its open "
               "transaction was under way") +
           (rest ? ", and with it " + rest.describe() : std::string()) + ". " + std::string(kOutcomeUnknownText) +
           " Nothing was run, and the next run starts on a new session";
  }
  if (lost.held == SessionState::transaction) return std::string(kSessionLostText);
  return "query failed: the session was lost, and with it " + lost.held.describe() +
         "; nothing was run, and the next run starts on a new session";
}

// A run that gave no result sets. Callers branch on `kind`; `message` is only
// shown to the user.
struct QueryFailure {
  enum class Kind {
    sql,              // the statement failed; the connection is fine
    connection_lost,  // the connection itself is gone, after the text was sent: it may have run
    lost_before_sending,  // the connection was gone before anything of the text was sent
    cancelled,        // a cancel ended the statement; the connection is fine
    session_lost,     // a session holding an open transaction was closed; nothing ran
  };

  Kind kind = Kind::sql;
  std::string message;
  // A lost connection: how the session read quotes and backslashes when the
  // text was sent (what is not known stays unset).
  SessionLexis lexis;

  bool connection_ok() const { return kind != Kind::connection_lost && kind != Kind::lost_before_sending; }

  static QueryFailure sql(std::string message) { return of(Kind::sql, std::move(message)); }
  static QueryFailure connection_lost(std::string message) { return of(Kind::connection_lost, std::move(message)); }
  static QueryFailure lost_before_sending(std::string message) {
    return of(Kind::lost_before_sending, std::move(message));
  }
  static QueryFailure cancelled(std::string message) { return of(Kind::cancelled, std::move(message)); }
  static QueryFailure cancelled_by_user() { return cancelled(std::string(kCancelledText)); }
  static QueryFailure session_lost(LostSession lost = {.held = SessionState::transaction}) {
    return of(Kind::session_lost, session_lost_text(lost));
  }
  // sql, or connection_lost when `connection_ok` is false.
  static QueryFailure of_statement(std::string message, bool connection_ok) {
    return connection_ok ? sql(std::move(message)) : connection_lost(std::move(message));
  }

 private:
  static QueryFailure of(Kind kind, std::string message) {
    return QueryFailure{.kind = kind, .message = std::move(message), .lexis = {}};
  }
};

struct RunResponse {
  ResultWriter results;
  std::optional<std::string> error;
};

using RunOutcome = std::expected<RunResponse, QueryFailure>;

}  // namespace ostrafel::db
