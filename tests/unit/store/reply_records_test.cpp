// The compact JSON of the reply records.

#include "src/store/reply_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrafel::store {
namespace {

using nlohmann::json;

TEST(ReplyRecords, QueryResultMembersAndCells) {
  struct Case {
    const char* what;
    QueryResult result;
    std::string text;
  };
  QueryResult cells;
  cells.columns = {"a\"b", "n"};
  cells.rows = {
      {json(2.0), json(2), json(0.1), json(1e300)},
      {json(std::numeric_limits<double>::quiet_NaN()), json(-INFINITY), json(nullptr), json(true)},
      {json(std::numeric_limits<std::uint64_t>::max()), json(std::numeric_limits<std::int64_t>::min())},
      {json::parse(R"({"z":1,"a":[{"y":2,"b":3}],"m":"\u0001"})")},
      {},
  };
  cells.duration_ms = 12;
  cells.rows_affected = 1;
  cells.messages = {"(1 row affected)", "tab\there"};
  cells.binary_columns = {0, 3};
  const std::vector<Case> cases = {
      {"an empty result", QueryResult{}, R"({"columns":[],"rows":[],"duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]})"},
      {"cells of every kind", cells,
       R"({"columns":["a\"b","n"],"rows":[[2.0,2,0.1,1e+300],["NaN","-Infinity",null,true],)"
       R"([18446744073709551615,-9223372036854775808],[{"a":[{"b":3,"y":2}],"m":"\u0001","z":1}],[]],)"
       R"j("duration_ms":12,"rows_affected":1,"messages":["(1 row affected)","tab\there"],"binary_columns":[0,3]})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serialize_query_result(c.result), c.text);
  }
}

TEST(ReplyRecords, ExecuteQueryResponseKeepsResultsBeforeAFailure) {
  ExecuteQueryResponse ok;
  ok.results.push_back(QueryResult{});
  EXPECT_EQ(execute_query_response_to_json(ok),
            R"({"results":[{"columns":[],"rows":[],"duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]}],"error":null})");

  ExecuteQueryResponse failed;
  QueryResult one;
  one.columns = {"x"};
  one.rows = {{json(1)}};
  failed.results = {one, QueryResult{}};
  failed.error = "relation \"t\" does not exist";
  EXPECT_EQ(execute_query_response_to_json(failed),
            R"({"results":[{"columns":["x"],"rows":[[1]],"duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]},)"
            R"({"columns":[],"rows":[],"duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]}],)"
            R"("error":"relation \"t\" does not exist"})");
  EXPECT_EQ(execute_query_response_to_json({}), R"({"results":[],"error":null})");
  EXPECT_EQ(serialize_query_results({}), "[]");
}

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

  EXPECT_EQ(serialize_dir_entry({"a.sql", "/w/a.sql", false}), R"({"name":"a.sql","path":"/w/a.sql","isDir":false})");
  EXPECT_EQ(serialize_dir_entry({"d", "/w/d", true}), R"({"name":"d","path":"/w/d","isDir":true})");
}

}  // namespace
}  // namespace ostrafel::store
