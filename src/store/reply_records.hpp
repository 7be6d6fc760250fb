#pragma once
// Records that command replies carry: schema listings, result sets and folder
// entries.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ostrafel::store {

struct SchemaColumn {
  std::string name;
  std::string data_type;
  bool nullable = false;
};

struct SchemaTable {
  std::string schema;
  std::string name;
  std::vector<SchemaColumn> columns;
};

struct DirEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
};

nlohmann::ordered_json to_json(const DirEntry& entry);

}  // namespace ostrafel::store
