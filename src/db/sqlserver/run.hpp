#pragma once
// Running a SQL text on a SQL Server connection.
//
// A run of the user's text holds the user's session; Stop sends ATTENTION
// for the batch being answered and the run answers what the server did:
// "cancelled" once it acknowledged the cancel (the session and its
// transaction stay), the batch's result when it had finished first. Schema
// reads and connection checks (not user runs) go to the id's aside session
// and never wait for the user's.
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
#include "src/db/run_stop.hpp"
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

// With the session's lock held by the caller. `stop`: a run of the user's
// text on the user's session, which Stop reaches with ATTENTION (and whose
// batches count towards what the session holds); null for the aside.
asio::awaitable<RunOutcome> run_sqlserver_script(SqlServerSession& session, const std::string& sql, RunStop* stop);
asio::awaitable<RunOutcome> run_sqlserver_raw(SqlServerSession& session, const std::string& sql, RunStop* stop);

// The answers of a script that Stop ended after some of it ran: "cancelled:
// query cancelled by user in batch 2 of 2 (batch 1 ran before it)" when the
// server acknowledged the cancel of that execution, "... before batch 2 of 2
// was sent (batch 1 ran before it)" when Stop came between two executions.
std::string sqlserver_cancelled_in(std::size_t b, std::size_t batches, std::uint64_t r, std::uint64_t repeat);
std::string sqlserver_stopped_before(std::size_t b, std::size_t batches, std::uint64_t r, std::uint64_t repeat);

// One "SELECT 1" round trip under the session's lock, its answer read to the
// end. Failures: "connection probe failed: {}".
asio::awaitable<std::expected<void, QueryFailure>> probe_sqlserver(std::shared_ptr<SqlServerSession> session);

}  // namespace ostrafel::db
