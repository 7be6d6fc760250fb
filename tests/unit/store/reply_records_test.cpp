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

}  // namespace
}  // namespace ostrafel::store
