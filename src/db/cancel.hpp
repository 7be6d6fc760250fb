#pragma once
// The server-side step of stopping the query that runs on a connection id,
// by the kind of its profile: a SQL Server run sends ATTENTION on its own
// session, PostgreSQL and MySQL ask the server to cancel the recorded
// statements, SQLite interrupts the statement on its own connection.

#include "src/db/registry.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// Nothing on success; otherwise the text the command answers with ("cancel
// failed: {}"). `stop_runs` ends the
// runs' own waits (fires their tokens); it is called only after the server
// took the cancel (or when nothing runs on the server), so that a failed
// cancel leaves the run going and its outcome honest. A run that meanwhile
// ends with the server's cancel error answers the cancel text itself
// (failure_after_cancel_check). With nothing open yet it is called at once:
// a run still connecting ends there.
asio::awaitable<std::expected<void, std::string>> cancel_running_query(std::shared_ptr<ConnectionRegistry> registry,
                                                                       std::string id, store::DbKind kind,
                                                                       std::function<void()> stop_runs);

}  // namespace ostrafel::db
