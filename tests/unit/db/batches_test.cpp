// GO-line splitting: the worked examples and the edge cases of the rule.

#include "src/db/batches.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

using ostrafel::db::split_batches;
using ostrafel::db::SqlBatch;

namespace ostrafel::db {
void PrintTo(const SqlBatch& b, std::ostream* os) { *os << "{\"" << b.sql << "\" x" << b.repeat << "}"; }
}  // namespace ostrafel::db

namespace {

struct Case {
  std::string script;
  std::vector<SqlBatch> batches;
};

std::string lines(std::initializer_list<std::string> parts) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out.push_back('\n');
    first = false;
    out += p;
  }
  return out;
}

}  // namespace

TEST(SplitBatches, SplitsAtGoLinesOnly) {
  const Case cases[] = {
      {lines({"SELECT 1", "GO", "SELECT 2"}), {{"SELECT 1", 1}, {"SELECT 2", 1}}},
      {lines({"INSERT INTO t VALUES (1)", "go 5", "SELECT COUNT(*) FROM t"}),
       {{"INSERT INTO t VALUES (1)", 5}, {"SELECT COUNT(*) FROM t", 1}}},
      {lines({"SELECT 1 -- note", "  GO 2 ; -- twice"}), {{"SELECT 1 -- note", 2}}},
      {lines({"GO", "SELECT 1"}), {{"SELECT 1", 1}}},
      {lines({"SELECT 1", "GO", "", "SELECT 2"}), {{"SELECT 1", 1}, {"\nSELECT 2", 1}}},
      {lines({"SELECT 1", "GO 0"}), {{"SELECT 1\nGO 0", 1}}},
      {lines({"SELECT 1", "GO 3 x"}), {{"SELECT 1\nGO 3 x", 1}}},
      {lines({"SELECT 1", "GO;5"}), {{"SELECT 1\nGO;5", 1}}},
      {lines({"SELECT 1", "GO--x"}), {{"SELECT 1\nGO--x", 1}}},
      {lines({"/* start", "GO", "*/ SELECT 1"}), {{"/* start\nGO\n*/ SELECT 1", 1}}},
      {lines({"SELECT 'it''s", "GO", "'", "GO"}), {{"SELECT 'it''s\nGO\n'", 1}}},
      {"EXEC p; GO", {{"EXEC p; GO", 1}}},
      {"/* c */ GO", {{"/* c */ GO", 1}}},
      {lines({"-- c", "GO"}), {{"-- c", 1}}},
      {"   \n\t ", {}},
      {"", {}},
      // Any letter case; GOTO and GO5 are not GO lines.
      {lines({"a", "go", "b", "Go", "c", "gO", "d"}), {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}},
      {lines({"a", "GOTO x", "GO5"}), {{"a\nGOTO x\nGO5", 1}}},
      // Counts: leading zeros, the largest, one past it.
      {lines({"a", "GO 007"}), {{"a", 7}}},
      {lines({"a", "GO 18446744073709551615"}), {{"a", 18446744073709551615ull}}},
      {lines({"a", "GO 18446744073709551616"}), {{"a\nGO 18446744073709551616", 1}}},
      // Semicolons after GO and its count.
      {lines({"a", "GO;", "b", "GO ;", "c", "GO 5;", "d", "GO 5 ; -- x"}), {{"a", 1}, {"b", 1}, {"c", 5}, {"d", 5}}},
      {lines({"a", "GO ; 5"}), {{"a\nGO ; 5", 1}}},
      // A tab or U+3000 before the count; CR LF line ends.
      {lines({"a", "GO\t3", "b", "GO\u30004"}), {{"a", 3}, {"b", 4}}},
      {"a\r\nGO\r\nb\r\n", {{"a", 1}, {"b", 1}}},
      // Not at a line start inside names and comments.
      {lines({"SELECT \"x", "GO", "\""}), {{"SELECT \"x\nGO\n\"", 1}}},
      {lines({"SELECT [x", "GO", "]"}), {{"SELECT [x\nGO\n]", 1}}},
      {lines({"/* /* */", "GO", "*/"}), {{"/* /* */\nGO\n*/", 1}}},
      {"SELECT 1 -- GO", {{"SELECT 1 -- GO", 1}}},
      {lines({"SELECT [a]]b", "GO", "]"}), {{"SELECT [a]]b\nGO\n]", 1}}},
      // A byte-order mark is not white space.
      {lines({"\xEF\xBB\xBFGO", "SELECT 1"}), {{"\xEF\xBB\xBFGO\nSELECT 1", 1}}},
      // Empty batches vanish with their counts; trailing blanks go, leading ones stay.
      {lines({"GO 3", "GO", "a", "GO", "GO 2", ""}), {{"a", 1}}},
      {lines({"", "  a  ", "", ""}), {{"\n  a", 1}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_batches(c.script), c.batches) << c.script;
  }
}

TEST(SplitBatches, GoLineCountAndLeadingDigits) {
  using ostrafel::db::go_line_count;
  using ostrafel::db::leading_digits;
  EXPECT_EQ(go_line_count("GO"), 1u);
  EXPECT_EQ(go_line_count("go 12 --"), 12u);
  EXPECT_EQ(go_line_count("G"), std::nullopt);
  EXPECT_EQ(go_line_count("GO-"), std::nullopt);
  EXPECT_EQ(leading_digits("123abc"), "123");
  EXPECT_EQ(leading_digits("abc"), "");
}
