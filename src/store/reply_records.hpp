#pragma once
// Records that only travel to the page, as command replies: schema listings
// and folder entries. Written in the compact form, every member always, in a
// fixed key order. Result sets are written as they are read, by
// db::ResultWriter.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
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

// Writes the text serialize_dir_entries writes, one entry at a time, each
// entry's path given as the folder's path (ending in "/") and its name, so a
// big folder's listing needs no record per entry. The text is sized once for
// `count` entries whose names and paths hold `text_bytes` bytes in all (as
// long as they need no escapes) and
// begins with `front_room` spaces that are not part of the listing, with
// room for one more byte at its end: the reply's envelope is then written
// around it without moving it.
class DirEntriesWriter {
 public:
  DirEntriesWriter(std::size_t front_room, std::size_t count, std::size_t text_bytes);

  void add(std::string_view name, std::string_view folder, bool is_dir);
  void add(const DirEntry& entry);
  // An entry that cannot be opened: its name shown, an empty path (which
  // names no file) and the reason, as "unopenable".
  void add_unopenable(std::string_view shown_name, bool is_dir, std::string_view reason);
  // The text, `front_room` spaces first.
  std::string finish() &&;

 private:
  std::string out_;
  std::size_t front_room_;
};

}  // namespace ostrafel::store
