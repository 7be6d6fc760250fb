#pragma once
// Records that only travel to the page, as command replies: schema listings
// and folder entries. Written in the compact form, every member always, in a
// fixed key order. Result sets are written as they are read, by
// db::ResultWriter.

#include <nlohmann/json.hpp>

#include <span>
#include <string>
#include <vector>

namespace ostrafel::store {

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

// Compact JSON text of a schema listing ("[]" when empty).
std::string serialize_schema_tables(std::span<const SchemaTable> tables);

// A deep copy of a schema listing (every table, column and text).
std::vector<SchemaTable> clone_schema_tables(std::span<const SchemaTable> tables);

nlohmann::ordered_json to_json(const DirEntry& entry);

// Compact JSON text of a folder listing, each entry exactly as to_json(entry)
// dumps it ("[]" when empty). Written straight into one text sized ahead.
std::string serialize_dir_entries(std::span<const DirEntry> entries);

}  // namespace ostrafel::store
