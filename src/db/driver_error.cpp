#include "src/db/driver_error.hpp"

#include <fmt/format.h>

namespace ostrafel::db {

bool connection_still_usable(const DriverError& error) {
  switch (error.kind) {
    case DriverErrorKind::PoolClosed:
    case DriverErrorKind::ConnectionLost: return false;
    case DriverErrorKind::PoolTimedOut:
    case DriverErrorKind::Io:
    case DriverErrorKind::Database:
    case DriverErrorKind::Other: return true;
  }
  return true;
}

QueryFailure pooled_query_failure(const DriverError& error) {
  return QueryFailure::of_statement(fmt::format("query failed: {}", error.text), connection_still_usable(error));
}

DriverError database_error(int extended_code, std::string_view message) {
  return DriverError{DriverErrorKind::Database,
                     fmt::format("error returned from database: (code: {}) {}", extended_code, message)};
}

}  // namespace ostrafel::db
