#pragma once
// The server-side step of stopping the query that runs on a connection id,
// by the kind of its profile: a SQL Server run sends ATTENTION on its own
// session, PostgreSQL and MySQL ask the server to cancel the recorded
// statements, SQLite cannot be stopped.

#include "src/db/registry.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ostrafel::db {

inline constexpr std::string_view kSqliteCancelRefusal =
    "Cancelling a running query isn't supported for SQLite (in-process engine).";

// Nothing on success; otherwise the text the command answers with ("connection
// lost", "cancel failed: {}", the SQLite refusal). `stop_runs` ends the
// runs' own waits (fires their tokens); it is called only after the server
// took the cancel (or when nothing runs on the server), so that a failed
// cancel leaves the run going and its outcome honest. A run that meanwhile
// ends with the server's cancel error answers the cancel text itself
// (failure_after_cancel_check). SQLite never calls it.
asio::awaitable<std::expected<void, std::string>> cancel_running_query(std::shared_ptr<ConnectionRegistry> registry,
                                                                       std::string id, store::DbKind kind,
                                                                       std::function<void()> stop_runs);

}  // namespace ostrafel::db
