#pragma once
// Reading one SQL Server response into result sets: one set per COLMETADATA
// with its rows of JSON cells, the server's INFO messages, and a
// "(1 row affected)" / "({} rows affected)" note for every completed
// statement whose count the server reported (the first such count while a
// set is the last one also becomes its rows_affected). Messages that arrive
// before the first set of the response go to that set; a response without
// any set gives one empty set.

#include "src/db/result_writer.hpp"
#include "src/db/run_outcome.hpp"
#include "tds/client/client.hpp"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace ostrafel::db {

// "(1 row affected)" or "({} rows affected)".
std::string rows_affected_note(std::uint64_t count);

// "{context}: {text of the error}", connection_ok false exactly for an Io
// error.
QueryFailure sqlserver_failure(std::string_view context, const tds::TdsError& error);

// Reads the response to its end, appending its sets to `out`. A failure of
// the response (a server ERROR anywhere in it included) removes every set
// this response added and answers "query failed: {}".
asio::awaitable<std::expected<void, QueryFailure>> collect_sqlserver_results(tds::Response& response,
                                                                             ResultWriter& out);

}  // namespace ostrafel::db
