#pragma once
// What one run of a SQL text gives: the result sets it wrote, with the text of
// an SQL error that ended it after them (only SQL Server scripts in GO batches
// report one that way), or a failure that carries no result sets.

#include "src/db/result_writer.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// The answer of a run that Stop ended, by whose first word the page knows it.
inline constexpr std::string_view kCancelledText = "cancelled: query cancelled by user";

// The answer of a run of the user's text after the id's session was closed
// while it held an open transaction.
inline constexpr std::string_view kSessionLostText =
    "query failed: the session was lost while it held an open transaction, which the server rolled back; "
    "nothing was run, and the next run starts on a new session";

// A run that gave no result sets. Callers branch on `kind`; `message` is only
// shown to the user.
struct QueryFailure {
  enum class Kind {
    sql,              // the statement failed; the connection is fine
    connection_lost,  // the connection itself is gone
    cancelled,        // a cancel ended the statement; the connection is fine
    session_lost,     // a session holding an open transaction was closed; nothing ran
  };

  Kind kind = Kind::sql;
  std::string message;

  bool connection_ok() const { return kind != Kind::connection_lost; }

  static QueryFailure sql(std::string message) { return of(Kind::sql, std::move(message)); }
  static QueryFailure connection_lost(std::string message) { return of(Kind::connection_lost, std::move(message)); }
  static QueryFailure cancelled(std::string message) { return of(Kind::cancelled, std::move(message)); }
  static QueryFailure cancelled_by_user() { return cancelled(std::string(kCancelledText)); }
  static QueryFailure session_lost() { return of(Kind::session_lost, std::string(kSessionLostText)); }
  // sql, or connection_lost when `connection_ok` is false.
  static QueryFailure of_statement(std::string message, bool connection_ok) {
    return connection_ok ? sql(std::move(message)) : connection_lost(std::move(message));
  }

 private:
  static QueryFailure of(Kind kind, std::string message) {
    return QueryFailure{.kind = kind, .message = std::move(message)};
  }
};

struct RunResponse {
  ResultWriter results;
  std::optional<std::string> error;
};

using RunOutcome = std::expected<RunResponse, QueryFailure>;

}  // namespace ostrafel::db
