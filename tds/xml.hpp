#pragma once
// XML column values and the schema collection an XML column may name.

#include <memory>
#include <string>

namespace ostrafel::tds {

struct XmlSchema {
  std::string db_name;
  std::string owner;
  std::string collection;

  friend bool operator==(const XmlSchema&, const XmlSchema&) = default;
};

// Shared by the column's metadata and every value of the column.
inline std::shared_ptr<const XmlSchema> new_xml_schema(std::string db_name, std::string owner,
                                                       std::string collection) {
  return std::make_shared<const XmlSchema>(XmlSchema{std::move(db_name), std::move(owner), std::move(collection)});
}

struct XmlData {
  std::string data;
  std::shared_ptr<const XmlSchema> schema;

  friend bool operator==(const XmlData& a, const XmlData& b) {
    if (a.data != b.data) return false;
    if (!a.schema || !b.schema) return !a.schema && !b.schema;
    return *a.schema == *b.schema;
  }
};

}  // namespace ostrafel::tds
