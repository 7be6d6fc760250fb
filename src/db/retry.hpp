#pragma once
// The lost-connection retry around run_sql, and the raw run.
//
// A run whose connection turned out to be lost. When the session held what
// the user set on it, the run tells that the session was lost (and, when
// its text had reached the server, whether what the text did is known), and
// so does every run sent for that session. Otherwise what happens next
// depends on whether the text had reached the server:
// - nothing of it was sent (the connection was gone before): text that only
//   reads runs once more on a new connection; other text is not run, and
//   the user is told that nothing was re-run;
// - it was sent and its answer never came: it may have taken effect. Text
//   that passes the strict read-only test (is_read_only_sql, with the
//   settings the session had) runs once more on a new connection, inside a
//   read-only transaction the server enforces; a refusal there, or any other
//   text, answers that the outcome is unknown.
// A statement that can write is never run twice.

#include "src/db/db_context.hpp"
#include "src/db/registry.hpp"
#include "src/db/run_outcome.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

namespace ostrafel::db {

// "The connection went stale and was re-established. Nothing was re-run to
// avoid applying a change twice — please run the statement again. (was: {})"
std::string stale_connection_message(std::string_view first_failure);

// kOutcomeUnknownText, then " (was: {})" with the failure.
std::string outcome_unknown_message(std::string_view first_failure);

// The response of the run (also when its `error` is set), or an error text.
asio::awaitable<std::expected<RunResponse, std::string>> run_sql_with_retry(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx);

// The same steps with the whole text as one piece (no GO split on SQL
// Server); answers the result sets, or an error text, also when the run
// reported an SQL error after some result sets (they are dropped then).
asio::awaitable<std::expected<ResultWriter, std::string>> run_sql_whole(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx);

}  // namespace ostrafel::db
