#pragma once
// The estimated plan of a statement on a SQL Server connection, without
// running it: "SET SHOWPLAN_ALL ON;", the statement and "SET SHOWPLAN_ALL
// OFF;" go out as three SQL batch requests under one hold of the session's
// lock. Nothing is probed, retried or reopened between them, since a new
// session would not have the option set and would run the statement; a
// session lost on the way fails the plan. When the OFF request fails, the
// connection is discarded so that no later run meets the option still on.

#include "src/db/db_context.hpp"
#include "src/db/registry.hpp"
#include "src/db/result_writer.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

namespace ostrafel::db {

inline constexpr std::string_view kShowplanOn = "SET SHOWPLAN_ALL ON;";
inline constexpr std::string_view kShowplanOff = "SET SHOWPLAN_ALL OFF;";

// The result sets of the statement (its plan rows), or an error text. Other
// kinds than SQL Server are refused.
asio::awaitable<std::expected<ResultWriter, std::string>> run_sql_showplan(
    store::ConnectionInfo profile, std::string sql, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx);

}  // namespace ostrafel::db
