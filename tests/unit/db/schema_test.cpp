// Regrouping catalogue rows into tables, the cell readings it uses, and the
// catalogue query per kind.

#include "src/db/schema.hpp"

#include <gtest/gtest.h>

namespace db = ostrafel::db;
using nlohmann::json;
using ostrafel::store::SchemaColumn;
using ostrafel::store::SchemaTable;

TEST(Schema, GroupsRowsByExactSchemaAndTable) {
  const json rows = json::parse(R"([
      ["dbo", "a", "x", "int", true],
      ["dbo", "a", "y", "text", 0],
      ["DBO", "a", "z", "int", 1],
      ["dbo", "b", "w", "int", "YES"],
      ["dbo", "a", "late", "int", false],
      [null, "c", "n", "int", 2],
      ["", "c", "m", 7, -1],
      ["short", "row", "only"],
      ["s", "t", "c", "int", true, "extra"]
  ])");
  const std::vector<SchemaTable> expected = {
      {"dbo", "a", {{"x", "int", true}, {"y", "text", false}, {"late", "int", false}}},
      {"DBO", "a", {{"z", "int", true}}},
      {"dbo", "b", {{"w", "int", true}}},
      {"", "c", {{"n", "int", true}, {"m", "7", true}}},
      {"s", "t", {{"c", "int", true}}},
  };
  EXPECT_EQ(db::group_schema_rows(rows), expected);
  EXPECT_TRUE(db::group_schema_rows(json::array()).empty());
}

TEST(Schema, CellReadings) {
  struct Case {
    json cell;
    std::string text;
    bool truthy;
  };
  // Texts are not trimmed, so " yes" is false. Among the numbers only nonzero integers in the
  // signed range are true: 1.0 is false, and so is 1 << 63, one past the largest int64_t, though
  // its text keeps every digit.
  const Case cases[] = {
      {nullptr, "", false},
      {"YES", "YES", true},
      {"True", "True", true},
      {"1", "1", true},
      {"Y", "Y", false},
      {"on", "on", false},
      {" yes", " yes", false},
      {true, "true", true},
      {false, "false", false},
      {2, "2", true},
      {-1, "-1", true},
      {0, "0", false},
      {1.0, "1.0", false},
      {json(std::uint64_t{1} << 63), "9223372036854775808", false},
      {json::array({1}), "[1]", false},
      {json::object({{"a", 1}}), "{\"a\":1}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::json_cell_text(c.cell), c.text) << c.cell.dump();
    EXPECT_EQ(db::json_cell_truthy(c.cell), c.truthy) << c.cell.dump();
  }
}

TEST(Schema, MySqlListsTheCurrentDatabaseOnlyWhenTheProfileNamesOne) {
  ostrafel::store::ConnectionInfo p;
  p.kind = ostrafel::store::DbKind::MySql;
  // U+3000 is the ideographic space: the name is blank without being empty, and must still count
  // as none.
  p.database = " \u3000";
  EXPECT_NE(db::schema_query(p).find("WHERE table_schema NOT IN ('information_schema', 'mysql', 'performance_schema', "
                                     "'sys') ORDER BY"),
            std::string::npos);
  p.database = "shop";
  EXPECT_NE(db::schema_query(p).find("WHERE table_schema = DATABASE() ORDER BY"), std::string::npos);
}
