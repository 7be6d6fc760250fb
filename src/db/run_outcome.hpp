#pragma once
// What one run of a SQL text gives: the result sets it wrote, with the text of
// an SQL error that ended it after them (only SQL Server scripts in GO batches
// report one that way), or a failure that carries no result sets.

#include "src/db/result_writer.hpp"

#include <expected>
#include <optional>
#include <string>

namespace ostrafel::db {

struct QueryFailure {
  std::string message;       // shown to the user as it is
  bool connection_ok = true;  // false only when the connection itself is lost
  bool server_cancelled = false;  // the server ended the statement on a cancel request
};

struct RunResponse {
  ResultWriter results;
  std::optional<std::string> error;
};

using RunOutcome = std::expected<RunResponse, QueryFailure>;

}  // namespace ostrafel::db
