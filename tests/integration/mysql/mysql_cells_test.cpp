// Every MySQL/MariaDB cell type as the JSON value a run gives, against the
// real MariaDB server of scripts/test-env.

#include "src/db/mysql/run.hpp"
#include "src/util/uuid.hpp"
#include "tests/integration/pooled/mysql_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace ostrafel::db {
namespace {

// One row of the type table. Each case becomes one column of a single table, so type goes into
// CREATE TABLE and literal into the VALUES list, both pasted as they stand.
struct ColumnCase {
  const char* type;
  // SQL text, not a value: a string carries its own single quotes, which lets NULL, b'1' or
  // POINT(1,2) stand here too.
  const char* literal;
  const char* expected;  // JSON text of the cell
};

class MySqlCells : public MySqlFixture {};

// All types share one table and one row, so a type or literal the server refuses fails the whole
// test at CREATE or INSERT. Integers are expected as JSON numbers; fractions, decimals, years and
// times as strings, which keep the digits and the scale: -0.5 in DECIMAL(10,2) must read "-0.50".
TEST_F(MySqlCells, EachColumnTypeGivesItsJsonForm) {
  // The position of a case is its only key: case i is column c{i}, the i-th literal and the i-th
  // cell of the row.
  const ColumnCase cases[] = {
      {"TINYINT", "-128", "-128"},
      {"TINYINT(1)", "1", "1"},  // BOOLEAN: an integer, not null
      {"TINYINT UNSIGNED", "255", "255"},
      {"SMALLINT", "-32768", "-32768"},
      {"SMALLINT UNSIGNED", "65535", "65535"},
      {"MEDIUMINT", "8388607", "8388607"},
      {"MEDIUMINT UNSIGNED", "16777215", "16777215"},
      {"INT", "-2147483648", "-2147483648"},
      {"INT UNSIGNED", "4294967295", "4294967295"},
      {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
      {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
      {"YEAR", "2024", R"("2024")"},
      {"YEAR", "0", R"("0000")"},
      {"INT(5) ZEROFILL", "42", R"("00042")"},
      {"FLOAT", "0.1", R"("0.1")"},
      {"FLOAT(5,2)", "1", R"("1.00")"},
      {"DOUBLE", "1e22", R"("1e22")"},
      {"DOUBLE", "1e-7", R"("0.0000001")"},
      {"FLOAT", "1.2345", R"("1.2345")"},
      {"DOUBLE", "1.5", R"("1.5")"},
      {"DECIMAL(10,2)", "0.00", R"("0.00")"},
      {"DECIMAL(10,2)", "-0.5", R"("-0.50")"},
      {"DECIMAL(10,2)", "12345.67", R"("12345.67")"},
      {"DECIMAL(20,10)", "0.0000001", R"("0.0000001000")"},
      {"DECIMAL(10,3)", "0", R"("0.000")"},
      {"BIT(1)", "b'1'", "true"},
      {"BIT(1)", "b'0'", "false"},
      {"BIT(8)", "b'0'", "0"},
      {"BIT(8)", "5", "5"},
      {"BIT(64)", "b'1000000000000000000000000000000000000000000000000000000000000000'", "9223372036854775808"},
      {"BIT(64)", "0xFFFFFFFFFFFFFFFF", "18446744073709551615"},
      {"DATE", "'2024-02-29'", R"("2024-02-29")"},
      {"DATE", "'0001-01-01'", R"("0001-01-01")"},
      {"DATE", "'0000-00-00'", R"("0000-00-00")"},
      {"DATETIME", "'0000-00-00 00:00:00'", R"("0000-00-00 00:00:00")"},
      {"DATETIME(3)", "'0000-00-00 00:00:00.000'", R"("0000-00-00 00:00:00.000")"},
      {"TIME(3)", "'13:45:00.5'", R"("13:45:00.500")"},
      {"TIME", "'00:00:00'", R"("00:00:00")"},
      {"TIME", "'-01:00:00'", R"("-01:00:00")"},
      {"TIME", "'100:00:00'", R"("100:00:00")"},
      {"TIME", "'838:59:59'", R"("838:59:59")"},
      {"TIME", "'-838:59:59'", R"("-838:59:59")"},
      {"TIME(2)", "'-00:00:01.5'", R"("-00:00:01.50")"},
      {"DATETIME(6)", "'2024-01-31 13:45:00.123456'", R"("2024-01-31 13:45:00.123456")"},
      {"DATETIME(6)", "'2024-01-31 13:45:00.120000'", R"("2024-01-31 13:45:00.120000")"},
      {"DATETIME(4)", "'2024-01-31 13:45:00.5'", R"("2024-01-31 13:45:00.5000")"},
      {"TIME(6)", "'13:45:00'", R"("13:45:00.000000")"},
      {"DATETIME", "'2024-01-31 13:45:00'", R"("2024-01-31 13:45:00")"},
      {"TIMESTAMP", "'2024-01-31 10:00:00'", R"("2024-01-31 10:00:00")"},
      {"CHAR(3)", "'ab'", R"("ab")"},
      {"VARCHAR(10)", "'x\"y'", R"("x\"y")"},
      {"TINYTEXT", "'t'", R"("t")"},
      {"TEXT", "''", R"("")"},
      {"MEDIUMTEXT", "'m'", R"("m")"},
      {"LONGTEXT", "'ü'", R"("ü")"},
      {"JSON", R"('{"b":1}')", R"("{\"b\":1}")"},  // MariaDB's JSON is LONGTEXT on the wire
      {"JSON", R"('{"a": 1e400, "b": 12345678901234567890123}')", R"("{\"a\": 1e400, \"b\": 12345678901234567890123}")"},
      // Binary strings are bytes, even when the bytes happen to be valid UTF-8.
      {"BINARY(2)", "'ab'", R"("0x6162")"},
      {"BINARY(2)", "'A'", R"("0x4100")"},
      {"VARBINARY(4)", "0xFF", R"("0xFF")"},
      {"BLOB", "''", R"("0x")"},
      {"TINYBLOB", "0x01", R"("0x01")"},
      {"TINYBLOB", "0x00FF", R"("0x00FF")"},
      {"MEDIUMBLOB", "'é'", R"("0xC3A9")"},
      {"LONGBLOB", "0xC328", R"("0xC328")"},
      // A binary collation of a character set is text.
      {"VARCHAR(10) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", "'é'", R"("é")"},
      {"TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin", "'ü'", R"("ü")"},
      {"ENUM('a','b')", "'b'", R"("b")"},
      {"SET('x','y')", "'x,y'", R"("x,y")"},
      {"GEOMETRY", "POINT(1,2)", R"("0x000000000101000000000000000000F03F0000000000000040")"},
      {"GEOMETRY", "POINT(0,0)", R"("0x00000000010100000000000000000000000000000000000000")"},
      {"INT", "NULL", "null"},
      {"BLOB", "NULL", "null"},
  };
  // Eight characters of a random UUID keep the name apart from tables of other runs in the same
  // database.
  const std::string table = fmt::format("cells_{}", util::new_uuid_v4().substr(0, 8));
  std::string columns, literals, names;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The separator precedes every entry but the first: "c0 TINYINT NULL", then ", c1 TINYINT(1)
    // NULL". The explicit NULL lets the last cases store null, and keeps TIMESTAMP from being NOT
    // NULL where the server makes that its default.
    columns += fmt::format("{}c{} {} NULL", i ? ", " : "", i, cases[i].type);
    literals += fmt::format("{}{}", i ? ", " : "", cases[i].literal);
    names += fmt::format("{}c{}", i ? ", " : "", i);
  }
  // A run that succeeds may give an array, on which contains() is simply false, so this check
  // holds for both shapes of reply.
  ASSERT_FALSE(run(fmt::format("CREATE TABLE {} ({})", table, columns)).contains("error"));
  const auto inserted = run(fmt::format("INSERT INTO {} ({}) VALUES ({})", table, names, literals));
  ASSERT_FALSE(inserted.contains("error")) << inserted.dump();
  const auto selected = run(fmt::format("SELECT {} FROM {}", names, table));
  // Dropped before the checks below, because a failed ASSERT leaves the test at once and would
  // leave the table behind.
  run(fmt::format("DROP TABLE {}", table));
  ASSERT_TRUE(selected.is_array()) << selected.dump();
  const auto& row = selected.at(0).at("rows").at(0);
  // Must be an ASSERT: the loop below indexes the row by case number.
  ASSERT_EQ(row.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Compared as JSON values, not as text. 18446744073709551615 still fits an unsigned 64-bit
    // integer, so parsing it loses no digits. EXPECT lets one run report every type that differs.
    EXPECT_EQ(row.at(i), nlohmann::json::parse(cases[i].expected))
        << cases[i].type << " " << cases[i].literal << " gave " << row.at(i).dump();
  }
}

// Here no column declares a type: the server derives it from the expression. The @@ cases check
// the session's settings, and 'a' || 'b' would be a logical OR without PIPES_AS_CONCAT.
TEST_F(MySqlCells, ExpressionsAndLiterals) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.0000001", R"("0.0000001")"},
      {"0.00000012", R"("0.00000012")"},
      {"0.0", R"("0.0")"},
      {"CAST(0.0000001 AS DECIMAL(20,10))", R"("0.0000001000")"},
      {"CAST(1.2345 AS FLOAT)", R"("1.2345")"},
      {"ROUND(1.004, 2)", R"("1.00")"},
      {"1e22", R"("1e22")"},
      {"NULL", "null"},
      {"'a' || 'b'", R"("ab")"},  // PIPES_AS_CONCAT
      {"@@time_zone", R"("+00:00")"},
      {"@@collation_connection", R"("utf8mb4_unicode_ci")"},
      {"CAST(1 AS UNSIGNED)", "1"},
      {"X'FF'", R"("0xFF")"},
  };
  for (const auto& [expression, expected] : cases) {
    const auto result = run(fmt::format("SELECT {}", expression));
    ASSERT_TRUE(result.is_array()) << expression << ": " << result.dump();
    EXPECT_EQ(result.at(0).at("rows").at(0).at(0), nlohmann::json::parse(expected))
        << expression << " gave " << result.dump();
  }
}

// A session's character set, changed by SET NAMES or SET CHARACTER SET: the
// texts of each column arrive in the set the server names for it and read as
// the characters stored; a text sent reaches the server in the session's
// client set, and one with a character that set cannot hold is refused
// before it is sent.
TEST_F(MySqlCells, TextsReadInTheCharacterSetTheyTravelIn) {
  const std::string table = fmt::format("names_{}", util::new_uuid_v4().substr(0, 8));
  // One text column for each of three character sets, plus bytes that no session set may convert.
  ASSERT_FALSE(run(fmt::format("CREATE TABLE {} (l VARCHAR(8) CHARACTER SET latin1, c VARCHAR(8) CHARACTER SET cp1251, "
                               "b VARBINARY(8), u VARCHAR(8) CHARACTER SET utf8mb4)",
                               table))
                   .contains("error"));
  // Inserted before the loop changes the session's set, as no single-byte set there could carry
  // all of these characters.
  ASSERT_FALSE(run(fmt::format("INSERT INTO {} VALUES ('ä€', 'Привет', X'E4', 'ä😀')", table)).contains("error"));
  struct Case {
    const char* names;
    const char* literal;  // sent in the session's client set
    nlohmann::json row;   // l, c, b, u and the literal
  };
  // A character the session's set lacks comes back as "?": cp1251 has the euro sign but no ä, so
  // 'ä€' reads "?€". Under binary nothing is converted and the stored bytes show: E4 80 for the
  // same text in latin1, C3 A4 for an ä sent as UTF-8.
  const Case cases[] = {
      {"SET NAMES utf8mb4", "'ä'", {"ä€", "Привет", "0xE4", "ä😀", "ä"}},
      {"SET NAMES latin1", "'ä'", {"ä€", "??????", "0xE4", "ä?", "ä"}},
      {"SET NAMES cp1251", "'Ж'", {"?€", "Привет", "0xE4", "??", "Ж"}},
      // The connection's set stays the database's: a literal needs its own.
      {"SET CHARACTER SET cp1251", "_cp1251 'Ж'", {"?€", "Привет", "0xE4", "??", "Ж"}},
      {"SET NAMES binary", "'ä'", {"0xE480", "0xCFF0E8E2E5F2", "0xE4", "0xC3A4F09F9880", "0xC3A4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names);
    // The id is read back from set.at(0), so the SET statement adds no result set of its own ahead
    // of it.
    const auto set = run(fmt::format("{}; SELECT CONNECTION_ID()", c.names));
    ASSERT_TRUE(set.is_array()) << set.dump();
    const auto selected = run(fmt::format("SELECT l, c, b, u, {}, CONNECTION_ID() FROM {}", c.literal, table));
    ASSERT_TRUE(selected.is_array()) << selected.dump();
    // A copy, since the connection id is erased from it below.
    auto row = selected.at(0).at("rows").at(0);
    // The same session both times.
    EXPECT_EQ(row.at(5), set.at(0).at("rows").at(0).at(0));
    // Leaves l, c, b, u and the literal, the five cells that c.row lists.
    row.erase(5);
    EXPECT_EQ(row, c.row);
  }
  // latin1 has no Cyrillic letters, so the next text cannot be sent in the client set.
  run("SET NAMES latin1");
  const auto refused = run("SELECT 'Привет'");
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused.at("error"), "query failed: the text holds a character that the session's character set (latin1) "
                                 "cannot hold");
  // The refusal comes before anything is sent, so the session stays usable for the statements
  // below.
  EXPECT_TRUE(refused.at("connection_ok").get<bool>());
  // The collation is named because SET NAMES utf8mb4 alone would choose the set's default one.
  run("SET NAMES utf8mb4 COLLATE utf8mb4_unicode_ci");
  run(fmt::format("DROP TABLE {}", table));
}

// The dates the server holds without a calendar's leave (ALLOW_INVALID_DATES,
// zero dates) are the server's texts, never null.
TEST_F(MySqlCells, DatesNoCalendarHasAreTheServersTexts) {
  const std::string table = fmt::format("dates_{}", util::new_uuid_v4().substr(0, 8));
  // A single run keeps the SET and the INSERT on one session. CONCAT adds to the modes already set
  // instead of replacing them. 2001 is no leap year and April has 30 days, so the server would not
  // store these dates without the added mode.
  const auto made = run(fmt::format(
      "SET SESSION sql_mode = CONCAT(@@sql_mode, ',ALLOW_INVALID_DATES'); "
      "CREATE TABLE {0} (d DATE, dt DATETIME(6), z DATETIME); "
      "INSERT INTO {0} VALUES ('2001-02-29', '2001-02-29 23:59:59.999999', '2024-04-31 00:00:00'); "
      "SELECT d, dt, z FROM {0}",
      table));
  run(fmt::format("DROP TABLE {}", table));
  ASSERT_TRUE(made.is_array()) << made.dump();
  // The SELECT is the last statement, hence back(). The parentheses around the braced list keep
  // the macro from splitting it at its commas.
  EXPECT_EQ(made.back().at("rows").at(0), (nlohmann::json{"2001-02-29", "2001-02-29 23:59:59.999999", "2024-04-31 00:00:00"}));
}

}  // namespace
}  // namespace ostrafel::db
