#pragma once
// The saved connection profiles: connections.json (insertion order, pretty
// JSON) and each profile's password in the credential store under account
// "conn:{id}". Nothing is cached; every call reads the file afresh. Ids are
// compared as exact byte strings; when two profiles share an id, finding and
// replacing act on the first, removing removes all.
//
// All of these block (files, credential store): call them on the blocking pool.

#include "src/store/records.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::store {

inline constexpr std::string_view kConnectionsFile = "connections.json";

// sqlserver 1433, postgres 5432, mysql 3306, sqlite 0.
std::uint16_t default_port_for_kind(DbKind kind);

// The saved profiles; none saved yet is the empty list. A file that is not a
// JSON array of profiles: "parse connections: {}".
std::expected<std::vector<ConnectionInfo>, std::string> load_connections();

// Replaces connections.json with `list`.
std::expected<void, std::string> save_connections(const std::vector<ConnectionInfo>& list);

// The first profile with `id`, or "unknown connection id: {}".
std::expected<ConnectionInfo, std::string> find_connection(std::string_view id);

// Checks and normalises the request, stores its password, then replaces the
// first profile of its id or appends it, and returns the saved profile. A
// load or save that fails after the password was stored puts the credential
// store back as it was: the previous password again, or none. When a profile
// that signed in through Entra is re-saved with "sql", its Entra tokens are
// forgotten, after the save succeeded.
std::expected<ConnectionInfo, std::string> upsert_connection(const SaveConnectionRequest& request);

// Removes every profile with `id` (no such profile is no error), then, after
// a good save only, its password and its Entra tokens.
std::expected<void, std::string> remove_connection(std::string_view id);

// A request's colour as a profile keeps it: "#" and six lower-case hex
// digits, or none ("", "none", "null" and anything unreadable).
std::optional<std::string> normalize_color(const std::optional<std::string>& color);

}  // namespace ostrafel::store
