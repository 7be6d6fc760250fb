#pragma once
// A failure of a pooled database client (SQLite here; PostgreSQL and MySQL
// pools report the same kinds), and how a run turns it into a QueryFailure.

#include "src/db/run_outcome.hpp"

#include <string>

namespace ostrafel::db {

enum class DriverErrorKind {
  PoolTimedOut,    // no pooled connection within the acquire time-out
  PoolClosed,      // the pool was closed
  ConnectionLost,  // I/O: reset, aborted, not connected, broken pipe, timed out, unexpected end of file
  Io,              // any other I/O failure
  Database,        // the database refused the statement
  Other,           // protocol, TLS, decoding, type mismatch, ...
};

struct DriverError {
  DriverErrorKind kind = DriverErrorKind::Other;
  std::string text;  // the client's own text, e.g. "error returned from database: (code: 1) …"
};

// The pool's time-out text.
inline constexpr std::string_view kPoolTimedOutText = "pool timed out while waiting for an open connection";

// False when the error says the connection is gone. A run that only waited
// too long for a busy pool still has a good connection behind it.
bool connection_still_usable(const DriverError& error);

// "query failed: {}" with the client's text; connection_ok as above.
QueryFailure pooled_query_failure(const DriverError& error);

// "error returned from database: (code: {}) {}"
DriverError database_error(int extended_code, std::string_view message);

}  // namespace ostrafel::db
