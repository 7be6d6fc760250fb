// The compact JSON of the reply records.

#include "src/store/reply_records.hpp"

#include <gtest/gtest.h>

namespace ostrafel::store {
namespace {

TEST(ReplyRecords, SchemaListingsAndFolderEntries) {
  const std::vector<SchemaTable> tables = {
      {"dbo", "empty", {}},
      {"public", "t\\1", {{"id", "integer", false}, {"note", "text", true}}},
  };
  EXPECT_EQ(serialize_schema_tables(tables),
            R"([{"schema":"dbo","name":"empty","columns":[]},{"schema":"public","name":"t\\1","columns":[)"
            R"({"name":"id","data_type":"integer","nullable":false},{"name":"note","data_type":"text","nullable":true}]}])");
  EXPECT_EQ(serialize_schema_tables({}), "[]");

  auto copy = clone_schema_tables(tables);
  EXPECT_EQ(copy, tables);
  EXPECT_NE(copy[1].columns.data(), tables[1].columns.data());  // not shared

  EXPECT_EQ(to_json(DirEntry{"a.sql", "/w/a.sql", false}).dump(), R"({"name":"a.sql","path":"/w/a.sql","isDir":false})");
  EXPECT_EQ(to_json(DirEntry{"d", "/w/d", true}).dump(), R"({"name":"d","path":"/w/d","isDir":true})");
}

// A folder listing is written in one go; each entry must read exactly as its
// to_json form does, whatever its name holds.
TEST(ReplyRecords, FolderListingsReadAsTheirEntriesDo) {
  const std::string odd[] = {
      "plain.sql",
      "",
      "say \"hi\".sql",
      "back\\slash\\",
      "ctl\x01\x1f\b\t\n\f\r\x7f",
      "caf\xC3\xA9 \xF0\x9F\x98\x80.sql",
      "bad\xFFname\xC3",
      "\xE2\x80\xA8line\xE2\x80\xA9sep",
  };
  std::vector<DirEntry> entries;
  nlohmann::ordered_json want = nlohmann::ordered_json::array();
  for (const auto& name : odd) {
    for (const bool is_dir : {false, true}) {
      entries.push_back(DirEntry{name, "/w/\"q\"/" + name, is_dir});
      want.push_back(to_json(entries.back()));
    }
  }
  EXPECT_EQ(serialize_dir_entries(entries), want.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  EXPECT_EQ(nlohmann::json::parse(serialize_dir_entries(entries))[4]["name"], "say \"hi\".sql");
  EXPECT_EQ(serialize_dir_entries({}), "[]");
}

}  // namespace
}  // namespace ostrafel::store
