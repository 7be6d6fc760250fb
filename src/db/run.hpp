#pragma once
// Running a SQL text on the open connection of a saved profile: open it when
// needed, hand the text to the run of the connection's kind, remember the
// database of a USE statement, and stamp the run's one elapsed time on every
// result set.
//
// How a kind plugs in: run_on_connection() in run.cpp picks the run by the
// DbConnection alternative; a kind's run takes its connection, the registry,
// the id and the text and answers a RunOutcome written through ResultWriter.
// SQL Server adds its liveness probe and session lock there, and uses `raw`
// to choose between one request and GO batches.

#include "src/db/db_context.hpp"
#include "src/db/registry.hpp"
#include "src/db/run_outcome.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace ostrafel::db {

// Failures carry no result sets. Opening failures come back unchanged with
// connection_ok true; "connection lost" when the id's connection vanished
// between opening and use. The caller may abandon the run at any await.
asio::awaitable<RunOutcome> run_sql(store::ConnectionInfo profile, std::string sql,
                                    std::shared_ptr<ConnectionRegistry> registry, bool raw, DbContext ctx);

}  // namespace ostrafel::db
