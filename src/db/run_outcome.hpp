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

// The note on such a result when the server did not answer Stop's cancel in
// time: the session was closed, so that the cancel could reach no later
// statement.
inline constexpr std::string_view kStopUnansweredClosedText =
    "The server did not answer Stop's cancel in time, so the session was closed: the cancel can reach no later "
    "statement.";

// The answer of a run that Stop ended while it waited for the previous run
// on its connection: it never reached the server.
inline constexpr std::string_view kStoppedWhileWaitingText =
    "not run: stopped while waiting for the previous run on this connection";

// The answer of a run of the user's text that was sent for a session that
// was lost while it held what `lost` names: the run never reached a server.
// A COMMIT under way when it was lost may have committed the open
// transaction: its fate is unknown.
inline std::string session_lost_text(const LostSession& lost) {
  SessionState rest = lost.held;
  rest.remove(SessionState::transaction);
  constexpr std::string_view kNotSent = "nothing of this text was sent, and the next run starts on a new session";
  if (lost.ending_transaction) {
    return std::string(
               "not run: the session was lost while a statement that may have committed its open transaction was "
               "under way") +
           (rest ? ", and with it " + rest.describe() : std::string()) + ". " + std::string(kOutcomeUnknownText) +
           " This run: " + std::string(kNotSent);
  }
  std::string held = lost.held.describe();
  if (lost.held.has(SessionState::transaction)) {
    // "an open transaction" first: the server rolled it back.
    held = rest ? "an open transaction, which the server rolled back, and " + rest.describe()
                : "an open transaction, which the server rolled back";
  }
  return "not run: the session was lost, and with it " + held + "; " + std::string(kNotSent);
}

// The answer of a run of the user's text whose session was lost, holding
// what `lost` names, while its text was on the server: `failure` is how the
// connection ended. Inside an open transaction (and not committing it) what
// the text did went with the transaction; otherwise it may have taken effect.
inline std::string session_lost_while_sent_text(const LostSession& lost, std::string_view failure) {
  const bool rolled_back = lost.held.has(SessionState::transaction) && !lost.ending_transaction;
  std::string text = "query failed: the session was lost while this text ran, and with it " + lost.held.describe();
  if (rolled_back) {
    text += ": the server rolled back the open transaction and what this text did in it";
  } else {
    text += ". " + std::string(kOutcomeUnknownText);
  }
  return text + " (was: " + std::string(failure) + ")";
}

// A run that gave no result sets. Callers branch on `kind`; `message` is only
// shown to the user.
struct QueryFailure {
  enum class Kind {
    sql,              // the statement failed; the connection is fine
    connection_lost,  // the connection itself is gone, after the text was sent: it may have run
    lost_before_sending,  // the connection was gone before anything of the text was sent
    cancelled,        // a cancel ended the statement; the connection is fine
    session_lost,     // the session the run was sent for was lost holding what the user set; nothing ran
    read_only_refused,  // run again inside a read-only transaction, the text tried to write and was refused
  };

  Kind kind = Kind::sql;
  std::string message;
  // A lost connection: how the session read quotes and backslashes when the
  // text was sent (what is not known stays unset).
  SessionLexis lexis;
  // In a script of `statements` statements, the one (from 1) that failed;
  // 0 when that is not known.
  std::size_t statement = 0;
  std::size_t statements = 0;

  bool connection_ok() const { return kind != Kind::connection_lost && kind != Kind::lost_before_sending; }

  static QueryFailure sql(std::string message) { return of(Kind::sql, std::move(message)); }
  static QueryFailure connection_lost(std::string message) { return of(Kind::connection_lost, std::move(message)); }
  static QueryFailure lost_before_sending(std::string message) {
    return of(Kind::lost_before_sending, std::move(message));
  }
  static QueryFailure cancelled(std::string message) { return of(Kind::cancelled, std::move(message)); }
  static QueryFailure cancelled_by_user() { return cancelled(std::string(kCancelledText)); }
  // Stop's cancel, confirmed by the server, ended statement `statement` of a
  // script of `statements`: what ran before it is said.
  // `statements` 0: the count is not known.
  static QueryFailure cancelled_at(std::size_t statement, std::size_t statements) {
    if (statement < 2 || (statements != 0 && statements < 2)) return cancelled_by_user();
    std::string ran = statement == 2 ? std::string("statement 1 ran before it")
                                     : "statements 1 to " + std::to_string(statement - 1) + " ran before it";
    std::string of = statements != 0 ? " of " + std::to_string(statements) : std::string();
    QueryFailure f = cancelled(std::string(kCancelledText) + " at statement " + std::to_string(statement) + of + " (" +
                               ran + ")");
    f.statement = statement;
    f.statements = statements;
    return f;
  }
  static QueryFailure read_only_refused(std::string message) {
    return of(Kind::read_only_refused, std::move(message));
  }
  static QueryFailure session_lost(LostSession lost) { return of(Kind::session_lost, session_lost_text(lost)); }
  // sql, or connection_lost when `connection_ok` is false.
  static QueryFailure of_statement(std::string message, bool connection_ok) {
    return connection_ok ? sql(std::move(message)) : connection_lost(std::move(message));
  }

 private:
  static QueryFailure of(Kind kind, std::string message) {
    return QueryFailure{.kind = kind, .message = std::move(message), .lexis = {}, .statement = 0, .statements = 0};
  }
};

struct RunResponse {
  ResultWriter results;
  std::optional<std::string> error;
};

using RunOutcome = std::expected<RunResponse, QueryFailure>;

}  // namespace ostrafel::db
