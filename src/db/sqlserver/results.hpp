#pragma once
// Reading one SQL Server response into result sets (result_sets.hpp) off its
// connection.

#include "src/db/result_writer.hpp"
#include "src/db/run_outcome.hpp"
#include "src/db/sqlserver/result_sets.hpp"
#include "tds/client/client.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

namespace ostrafel::db {

// "{context}: {text of the error}", connection_ok false exactly for an Io
// error.
QueryFailure sqlserver_failure(std::string_view context, const tds::TdsError& error);

// Reads the response to its end, appending its sets to `out`. A failure of
// the response (a server ERROR anywhere in it included) removes every set
// this response added and answers "query failed: {}".
asio::awaitable<std::expected<void, QueryFailure>> collect_sqlserver_results(tds::Response& response,
                                                                             ResultWriter& out);

}  // namespace ostrafel::db
