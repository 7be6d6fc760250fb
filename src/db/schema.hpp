#pragma once
// The schema listing for the editor's completion: one catalogue query per
// kind, run like any read-only text, its rows (schema, table, column, type,
// nullable) regrouped into tables in the order they first arrive.

#include "src/db/db_context.hpp"
#include "src/db/registry.hpp"
#include "src/store/records.hpp"
#include "src/store/reply_records.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace ostrafel::db {

// The catalogue query of the profile's kind.
std::string schema_query(const store::ConnectionInfo& profile);

// The listing, or the run's error text (a SQL error reported with the result
// sets included).
asio::awaitable<std::expected<std::vector<store::SchemaTable>, std::string>> load_schema(
    store::ConnectionInfo profile, std::shared_ptr<ConnectionRegistry> registry, DbContext ctx);

// Groups catalogue rows (arrays of at least five cells; shorter ones are
// skipped) into tables.
std::vector<store::SchemaTable> group_schema_rows(const nlohmann::json& rows);

// A cell as text: "" for null, a string as it is, anything else as compact
// JSON.
std::string json_cell_text(const nlohmann::json& cell);
// A cell as a flag: booleans as they are; integers (within signed 64 bits)
// true when not zero; strings "1", "yes", "true" in any ASCII case; all else
// false.
bool json_cell_truthy(const nlohmann::json& cell);

}  // namespace ostrafel::db
