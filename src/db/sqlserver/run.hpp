#pragma once
// Running a SQL text on a SQL Server connection.
//
// Script mode splits the text at GO lines and sends every batch, as often as
// its count says, as a SQL batch request of its own: the batches of a script
// share the session, so a USE, a SET or a #temporary table of one batch is in
// effect in the next. The first failure ends the script; a server error comes
// back as the response's error text ("Batch {} of {} failed: {}" when the
// script has several executions) beside the sets of the executions before
// it, a lost connection as a failure. Raw mode sends the whole text once.
//
// Before using a session that has not been known good for 30 s, the run
// checks it with one "SELECT 1" (5 s, the wait for its lock included) and
// opens a new one when the check fails. The database that the server reports
// during a run (ENVCHANGE) becomes the id's USE database, so that a new
// session returns to it.

#include "src/db/db_context.hpp"
#include "src/db/registry.hpp"
#include "src/db/run_outcome.hpp"
#include "src/db/sqlserver/session.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace ostrafel::db {

inline constexpr std::chrono::seconds kSqlServerVerifyAfter{30};
inline constexpr std::chrono::seconds kSqlServerProbeTimeout{5};

// The whole run of `sql` for the profile's id on `session` (probe, lock,
// script or raw run, USE tracking, verification time).
asio::awaitable<RunOutcome> run_sqlserver(std::shared_ptr<SqlServerSession> session, ConnectionRegistry& registry,
                                          const store::ConnectionInfo& profile, const std::string& sql, bool raw,
                                          DbContext ctx);

// The statement between "SET SHOWPLAN_ALL ON;" and "SET SHOWPLAN_ALL OFF;",
// three SQL batches under one hold of the lock (the probe, when due, comes
// before it). Answers the statement's result sets only; a lost session fails
// without a retry, a failed OFF discards the id's connection.
asio::awaitable<RunOutcome> run_sqlserver_showplan(std::shared_ptr<SqlServerSession> session,
                                                   ConnectionRegistry& registry, const store::ConnectionInfo& profile,
                                                   const std::string& sql, DbContext ctx);

// With the session's lock held by the caller.
asio::awaitable<RunOutcome> run_sqlserver_script(tds::TdsClient& client, const std::string& sql);
asio::awaitable<RunOutcome> run_sqlserver_raw(tds::TdsClient& client, const std::string& sql);

// One "SELECT 1" round trip under the session's lock, its answer read to the
// end. Failures: "connection probe failed: {}".
asio::awaitable<std::expected<void, QueryFailure>> probe_sqlserver(std::shared_ptr<SqlServerSession> session);

}  // namespace ostrafel::db
