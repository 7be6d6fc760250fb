#include "src/store/reply_records.hpp"

namespace ostrafel::store {

nlohmann::ordered_json to_json(const DirEntry& entry) {
  nlohmann::ordered_json j;
  j["name"] = entry.name;
  j["path"] = entry.path;
  j["isDir"] = entry.is_dir;
  return j;
}

}  // namespace ostrafel::store
