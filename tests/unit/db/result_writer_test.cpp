// The streaming result writer: its text must be exactly the reference form of
// a result set (tests/support/reference_result.hpp) for the same values, in
// every value form.

#include "src/db/result_writer.hpp"
#include "tests/support/reference_result.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using ostrafel::db::ResultWriter;
using nlohmann::json;

namespace {

// Writes `rows` through the writer the way a run writes its cells: the
// scalars through their own calls, objects and arrays as a JSON column's
// texts (see as_sent).
void write_cells(ResultWriter& w, const std::vector<std::string>& columns, const std::vector<std::vector<json>>& rows) {
  w.begin_set();
  for (const auto& c : columns) w.column(c);
  for (const auto& row : rows) {
    w.begin_row();
    for (const auto& cell : row) {
      if (cell.is_null()) {
        w.null();
      } else if (cell.is_boolean()) {
        w.boolean(cell.get<bool>());
      } else if (cell.is_number_unsigned()) {
        w.unsigned_integer(cell.get<std::uint64_t>());
      } else if (cell.is_number_integer()) {
        w.integer(cell.get<std::int64_t>());
      } else if (cell.is_number_float()) {
        w.real(cell.get<double>());
      } else if (cell.is_string()) {
        w.text(cell.get<std::string>());
      } else {
        w.json_text(cell.dump());
      }
    }
    w.end_row();
  }
  w.end_set();
}

// The rows as the reply carries them: a JSON column's value as its text.
std::vector<std::vector<json>> as_sent(std::vector<std::vector<json>> rows) {
  for (auto& row : rows) {
    for (auto& cell : row) {
      if (cell.is_object() || cell.is_array()) cell = cell.dump();
    }
  }
  return rows;
}

std::string expected_set(const std::vector<std::string>& columns, const std::vector<std::vector<json>>& rows,
                         std::uint64_t duration, std::optional<std::uint64_t> affected = std::nullopt,
                         std::vector<std::string> messages = {}, std::vector<std::size_t> json_columns = {}) {
  ostrafel::testing::QueryResult r;
  r.json_columns = std::move(json_columns);
  r.columns = columns;
  r.rows = rows;
  r.duration_ms = duration;
  r.rows_affected = affected;
  r.messages = std::move(messages);
  return ostrafel::testing::serialize_query_result(r);
}

}  // namespace

// The reference form itself, against literal texts.
TEST(ResultWriter, ReferenceFormOfAResultSet) {
  struct Case {
    const char* what;
    ostrafel::testing::QueryResult result;
    std::string text;
  };
  ostrafel::testing::QueryResult cells;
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
      {"an empty result", ostrafel::testing::QueryResult{}, R"({"columns":[],"rows":[],"duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]})"},
      {"cells of every kind", cells,
       R"({"columns":["a\"b","n"],"rows":[[2.0,2,0.1,1e+300],["NaN","-Infinity",null,true],)"
       R"([18446744073709551615,-9223372036854775808],[{"a":[{"b":3,"y":2}],"m":"\u0001","z":1}],[]],)"
       R"j("duration_ms":12,"rows_affected":1,"messages":["(1 row affected)","tab\there"],"binary_columns":[0,3]})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ostrafel::testing::serialize_query_result(c.result), c.text);
  }
}

TEST(ResultWriter, WritesTheReplyRecordsForms) {
  const std::vector<std::string> columns = {"n", "quote\"back\\slash\ttab\x01", "é/\x7f"};
  const std::vector<std::vector<json>> rows = {
      {json(0), json(-1), json(std::numeric_limits<std::int64_t>::min())},
      {json(std::numeric_limits<std::int64_t>::max()), json(std::numeric_limits<std::uint64_t>::max()), json(2.0)},
      {json(0.1), json(-1.5e-7), json(1e300)},
      {json(true), json(false), json(nullptr)},
      {json("line\nfeed\r\b\f\x1f"), json(""), json("日本語 😀")},
      {json::parse(R"({"z":1,"a":[1,2.5,"x"],"m":{"b":null,"a":true}})"), json::array(), json::object()},
      {},
  };
  ResultWriter w;
  write_cells(w, columns, rows);
  w.set_duration_ms(42);
  EXPECT_EQ(std::move(w).take_list_json(),
            "[" + expected_set(columns, as_sent(rows), 42, std::nullopt, {}, {0, 1, 2}) + "]");
}

TEST(ResultWriter, WritesNonFiniteFloatsAsTheirTextsAndKeepsNegativeZero) {
  ResultWriter w;
  w.begin_set();
  w.column("x");
  for (double v : {std::nan(""), -std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity(), -0.0}) {
    w.begin_row();
    w.real(v);
    w.end_row();
  }
  EXPECT_EQ(std::move(w).take_list_json(),
            R"([{"columns":["x"],"rows":[["NaN"],["NaN"],["Infinity"],["-Infinity"],[-0.0]],"duration_ms":0,)"
            R"("rows_affected":null,"messages":[],"binary_columns":[]}])");
}

TEST(ResultWriter, ReplacesIllFormedUtf8AndKeepsEveryByteElse) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a truncated sequence is one replacement
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {std::string("nul\0inside", 10), "nul\\u0000inside"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    std::string out;
    ostrafel::db::append_json_string(out, c.in);
    EXPECT_EQ(out, "\"" + c.out + "\"");
    EXPECT_FALSE(json::parse(out, nullptr, false).is_discarded());
  }
}

TEST(ResultWriter, EscapesWhereverInATextTheCharacterFalls) {
  // Plain runs are passed over several bytes at a time: a character that
  // needs care must be found at every place inside and across such runs,
  // as the only one of its text or after another.
  const std::string specials[] = {std::string(1, '\0'), "\x01", "\b", "\t", "\n", "\x1F", "\"", "\\",
                                  "\x7F", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF"};
  const auto reference = [](const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  };
  for (const auto& special : specials) {
    for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{23}}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        for (std::size_t k = 0; k < length; ++k) text[k] = static_cast<char>('a' + k % 26);
        text.insert(at, special);
        std::string out = "[";
        ostrafel::db::append_json_string(out, text);
        EXPECT_EQ(out, "[" + reference(text)) << "special " << json(special).dump() << " at " << at << " of " << length;
        text.insert(0, special + "xyzxyzxyz");
        out.clear();
        ostrafel::db::append_json_string(out, text);
        EXPECT_EQ(out, reference(text)) << "second " << json(special).dump() << " at " << at << " of " << length;
      }
    }
  }
  ResultWriter w;
  w.begin_set();
  w.column("t");
  for (const char* cell : {"0123456789abcdef", "tab\there and more", "", "\xE2\x82\xAC price"}) {
    w.begin_row();
    w.text(cell);
    w.text(cell);
    w.end_row();
  }
  EXPECT_EQ(std::move(w).take_list_json(),
            "[{\"columns\":[\"t\"],\"rows\":[[\"0123456789abcdef\",\"0123456789abcdef\"],"
            "[\"tab\\there and more\",\"tab\\there and more\"],[\"\",\"\"],"
            "[\"\xE2\x82\xAC price\",\"\xE2\x82\xAC price\"]],\"duration_ms\":0,\"rows_affected\":null,"
            "\"messages\":[],\"binary_columns\":[]}]");
}

// The cells written most are written inline, short texts copied as words
// and integers of 32 bits by arithmetic of their own: texts of every length
// around the word sizes and integers at the edges of every digit count must
// come out in the reference form all the same.
TEST(ResultWriter, ShortTextsAndIntegersAtTheEdgesOfTheirCopies) {
  std::vector<json> cells;
  ResultWriter w;
  w.begin_set();
  w.column("c");
  w.begin_row();
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (std::size_t k = 0; k < length; ++k) text.push_back(static_cast<char>('a' + k % 26));
    w.text(text);
    w.plain_text(text);
    cells.push_back(text);
    cells.push_back(text);
  }
  std::vector<std::int64_t> integers = {0, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max(), 4294967295, 4294967296,
                                        -4294967295, -4294967296};
  std::int64_t power = 1;  // 10 to the power of digits - 1
  for (int digits = 1; digits <= 19; ++digits) {
    for (const std::int64_t v : {power - 1, power, power + 1}) {
      integers.push_back(v);
      integers.push_back(-v);
    }
    if (digits < 19) power *= 10;
  }
  for (const std::int64_t v : integers) {
    w.integer(v);
    cells.push_back(v);
  }
  for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{4294967295}, std::uint64_t{10'000'000'000'000'000'000u},
                                std::numeric_limits<std::uint64_t>::max()}) {
    w.unsigned_integer(v);
    cells.push_back(v);
  }
  w.end_row();
  w.end_set();
  EXPECT_EQ(std::move(w).take_list_json(), "[" + expected_set({"c"}, {cells}, 0) + "]");
}

// Rows made whole in their place, as the first, between others and last,
// and a row taken back, give the text of the same rows written cell by
// cell.
TEST(ResultWriter, RowsMadeInPlaceAreTheRowsOfTheirCells) {
  const auto in_place = [](ResultWriter& w, std::string_view cells) {
    return w.row_in_place(cells.size(), [&](char* p) {
      std::memcpy(p, cells.data(), cells.size());
      return p + cells.size();
    });
  };
  const auto taken_back = [](ResultWriter& w) { return w.row_in_place(8, [](char*) -> char* { return nullptr; }); };
  ResultWriter w;
  w.begin_set();
  w.column("a");
  w.column("b");
  EXPECT_FALSE(taken_back(w));
  EXPECT_TRUE(in_place(w, R"(1,"x")"));
  w.begin_row();
  w.integer(2);
  w.null();
  w.end_row();
  EXPECT_FALSE(taken_back(w));
  EXPECT_TRUE(in_place(w, R"(true,"")"));
  w.end_set();
  w.begin_set();
  w.column("c");
  EXPECT_TRUE(in_place(w, ""));
  w.end_set();
  w.begin_set();
  w.column("d");
  EXPECT_FALSE(taken_back(w));
  w.end_set();
  EXPECT_EQ(std::move(w).take_list_json(), "[" + expected_set({"a", "b"}, {{1, "x"}, {2, nullptr}, {true, ""}}, 0) +
                                               "," + expected_set({"c"}, std::vector<std::vector<json>>(1), 0) + "," +
                                               expected_set({"d"}, {}, 0) +
                                               "]");
}

TEST(ResultWriter, HexLiterals) {
  ResultWriter w;
  w.begin_set();
  w.begin_row();
  const std::uint8_t bytes[] = {0x00, 0xFF, 0x1A, 0xb0};
  w.hex_literal(bytes);
  w.hex_literal({});
  w.end_row();
  EXPECT_EQ(std::move(w).take_list_json(),
            R"([{"columns":[],"rows":[["0x00FF1AB0","0x"]],"duration_ms":0,"rows_affected":null,"messages":[],)"
            R"("binary_columns":[0,1]}])");
}

// A column is binary when any of its cells was written as bytes, in any row;
// a text that spells a hex literal does not make it so. Each set has its own.
TEST(ResultWriter, BinaryColumnsAreTheColumnsThatHeldBytes) {
  const std::uint8_t ff[] = {0xFF};
  ResultWriter w;
  w.begin_set();
  w.column("t");
  w.column("a");
  w.column("b");
  w.column("c");
  w.begin_row();
  w.text("0x41");
  w.null();
  w.integer(1);
  w.hex_text("0x00");
  w.end_row();
  w.begin_row();
  w.text("x");
  w.null();
  w.hex_literal(ff);
  w.null();
  w.end_row();
  w.begin_set();
  w.column("d");
  w.column("e");
  w.begin_row();
  w.null();
  w.text("0xFF");
  w.end_row();
  w.set_duration_ms(3);
  EXPECT_EQ(std::move(w).take_list_json(),
            R"([{"columns":["t","a","b","c"],"rows":[["0x41",null,1,"0x00"],["x",null,"0xFF",null]],"duration_ms":3,)"
            R"("rows_affected":null,"messages":[],"binary_columns":[2,3]},)"
            R"({"columns":["d","e"],"rows":[[null,"0xFF"]],"duration_ms":3,"rows_affected":null,"messages":[],)"
            R"("binary_columns":[]}])");
}

// The columns of JSON values are listed; their cells are the servers' JSON
// texts as they came (a JSON null is the text "null", SQL NULL is null).
TEST(ResultWriter, JsonColumnsCarryTheirTexts) {
  ResultWriter w;
  w.begin_set();
  w.column("n");
  w.column("j");
  w.column("k");
  w.begin_row();
  w.integer(1);
  w.json_text(R"("str")");
  w.null();
  w.end_row();
  w.begin_row();
  w.integer(3);
  w.json_text("null");
  w.json_text("{\"a\": 12345678901234567890123,\n \"a\": 1e-400}");
  w.end_row();
  w.begin_set();
  w.column("x");
  w.begin_row();
  w.null();
  w.end_row();
  EXPECT_EQ(std::move(w).take_list_json(),
            R"([{"columns":["n","j","k"],"rows":[[1,"\"str\"",null],[3,"null","{\"a\": 12345678901234567890123,\n \"a\": 1e-400}"]],)"
            R"("duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[],"json_columns":[1,2]},)"
            R"({"columns":["x"],"rows":[[null]],"duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]}])");
}

TEST(ResultWriter, SingleFloatsAreTheirShortestTexts) {
  ResultWriter w;
  w.begin_set();
  w.column("x");
  for (float v : {1.2345f, 0.1f, 3.4028235e38f, 1e-45f, -0.0f, 2.0f, 1e-7f, std::numeric_limits<float>::infinity()}) {
    w.begin_row();
    w.real32(v);
    w.end_row();
  }
  EXPECT_EQ(std::move(w).take_list_json(),
            R"([{"columns":["x"],"rows":[[1.2345],[0.1],[3.4028235e+38],[1e-45],[-0.0],[2.0],[1e-07],["Infinity"]],)"
            R"("duration_ms":0,"rows_affected":null,"messages":[],"binary_columns":[]}])");
}

TEST(ResultWriter, ResponseOfSeveralSetsCarriesOneDurationAndTheError) {
  ResultWriter w;
  write_cells(w, {"a"}, {{json(1)}});
  w.set_rows_affected(1);
  w.add_message("(1 row affected)");
  w.begin_set();  // a set without rows, left open: the reply closes it
  w.column("b");
  w.set_duration_ms(7);
  const std::string expected = "{\"results\":[" + expected_set({"a"}, {{json(1)}}, 7, 1, {"(1 row affected)"}) + "," +
                               expected_set({"b"}, {}, 7) + "],\"error\":\"Batch 2 of 2 failed: \\\"x\\\"\"}";
  EXPECT_EQ(std::move(w).take_response_json("Batch 2 of 2 failed: \"x\""), expected);

  ResultWriter none;
  EXPECT_EQ(std::move(none).take_response_json(std::nullopt), R"({"results":[],"error":null})");
  ResultWriter empty_list;
  EXPECT_EQ(std::move(empty_list).take_list_json(), "[]");
}

TEST(ResultWriter, DroppedSetsLeaveNoTrace) {
  ResultWriter w;
  write_cells(w, {"a"}, {{json(1)}});
  const std::size_t mark = w.set_count();
  write_cells(w, {"b"}, {{json(2)}});
  w.begin_set();
  w.column("c");
  w.drop_sets_from(mark);
  EXPECT_EQ(std::move(w).take_list_json(), "[" + expected_set({"a"}, {{json(1)}}, 0) + "]");

  ResultWriter all;
  write_cells(all, {"a"}, {{json(1)}});
  all.drop_sets_from(0);
  EXPECT_EQ(std::move(all).take_response_json(std::nullopt), R"({"results":[],"error":null})");
}

TEST(ResultWriter, LargeTextsComeOutTheSame) {
  // Past a megabyte the text moves into one large reservation; nothing of it
  // may be lost or repeated on the way.
  std::vector<std::vector<json>> rows;
  for (int i = 0; i < 60000; ++i) rows.push_back({json(i), json("row " + std::to_string(i)), json(i * 0.5)});
  ResultWriter w;
  write_cells(w, {"i", "s", "f"}, rows);
  EXPECT_GT(w.text_size(), std::size_t{1} << 20);
  w.set_duration_ms(3);
  EXPECT_EQ(std::move(w).take_response_json(std::nullopt),
            "{\"results\":[" + expected_set({"i", "s", "f"}, rows, 3) + "],\"error\":null}");
}
