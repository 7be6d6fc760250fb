#pragma once
// Records that only travel to the page, as command replies: result sets, the
// execute_query answer, schema listings and folder entries. Written in the
// compact form, every member always, in a fixed key order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrafel::store {

// One result set. A cell is any JSON value; objects inside a cell are written
// with their members in ascending key order (nlohmann::json keeps them so), a
// double always with a decimal point or an exponent, a non-finite one as null.
struct QueryResult {
  std::vector<std::string> columns;
  std::vector<std::vector<nlohmann::json>> rows;
  std::uint64_t duration_ms = 0;
  std::optional<std::uint64_t> rows_affected;
  std::vector<std::string> messages;
  // The indexes of the columns whose "0x…" texts are bytes, ascending.
  std::vector<std::size_t> binary_columns;
};

// The answer of execute_query: the result sets gathered, and the text of the
// SQL failure that ended the run (none when it succeeded).
struct ExecuteQueryResponse {
  std::vector<QueryResult> results;
  std::optional<std::string> error;
};

struct SchemaColumn {
  std::string name;
  std::string data_type;
  bool nullable = false;

  friend bool operator==(const SchemaColumn&, const SchemaColumn&) = default;
};

struct SchemaTable {
  std::string schema;
  std::string name;
  std::vector<SchemaColumn> columns;

  friend bool operator==(const SchemaTable&, const SchemaTable&) = default;
};

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

// Compact JSON text of one record.
std::string serialize_query_result(const QueryResult& result);
std::string serialize_schema_table(const SchemaTable& table);
std::string serialize_schema_column(const SchemaColumn& column);
std::string serialize_dir_entry(const DirEntry& entry);

// Compact JSON text of a list of records ("[]" when empty).
std::string serialize_query_results(std::span<const QueryResult> results);
std::string serialize_schema_tables(std::span<const SchemaTable> tables);

// The execute_query reply: {"results":[…],"error":null or "…"}.
std::string execute_query_response_to_json(const ExecuteQueryResponse& response);

// A deep copy of a schema listing (every table, column and text).
std::vector<SchemaTable> clone_schema_tables(std::span<const SchemaTable> tables);

nlohmann::ordered_json to_json(const DirEntry& entry);

}  // namespace ostrafel::store
