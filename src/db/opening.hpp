#pragma once
// Opening connections on demand: every run first makes sure that the registry
// holds an open connection for its profile's id.

#include "src/db/db_context.hpp"
#include "src/db/registry.hpp"
#include "src/store/records.hpp"

#include <asio/awaitable.hpp>

#include <expected>
#include <string>

namespace ostrafel::db {

// The id's connection when it has one (whether or not it still works).
// Otherwise connects with the id's USE database, holding no lock while it
// does, and stores the new connection under the id (replacing one stored
// meanwhile); a SQL Server connection is marked verified. A connect that
// ends after the id was released (its profile saved, closed or deleted) is
// not stored: the run that asked for it still runs on it, and lets it go. A
// failed connect stores nothing and its text comes back unchanged.
asio::awaitable<std::expected<DbConnection, std::string>> get_or_open_connection(ConnectionRegistry& registry,
                                                                                 store::ConnectionInfo profile,
                                                                                 DbContext ctx);

}  // namespace ostrafel::db
