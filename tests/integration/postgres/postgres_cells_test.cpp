// Every PostgreSQL cell type as the JSON value a run gives, against the real
// server of scripts/test-env.

#include "tests/integration/pooled/postgres_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>


namespace ostrafel::db {
namespace {

class PostgresCells : public PgFixture {
 protected:
  // The first row of the statement's first result set, or the run's error.
  nlohmann::json first_row(const PostgresPool& pool, const std::string& sql) {
    const nlohmann::json result = run_on(pool, sql);
    return result.is_array() ? result.at(0).at("rows").at(0) : result;
  }

  // An enum, domains over a date and a timestamptz, and a range of floats,
  // for the one connection of `pool`.
  void create_user_types(const PostgresPool& pool) {
    for (const char* ddl : {
             "CREATE TYPE pg_temp.mood AS ENUM ('sad', 'happy')",
             "CREATE DOMAIN pg_temp.day AS date",
             "CREATE DOMAIN pg_temp.moment AS timestamptz CHECK (VALUE > '2000-01-01')",
             "CREATE TYPE pg_temp.float_span AS RANGE (subtype = float8)",
             "CREATE TYPE pg_temp.pair AS (n int, label text, gone float8, day pg_temp.day)",
             "CREATE TABLE pg_temp.readings (at timestamptz, value float8, tags text[], dropped int, "
             "mood pg_temp.mood, p pg_temp.pair)",
             "ALTER TABLE pg_temp.readings DROP COLUMN dropped",
             "INSERT INTO pg_temp.readings VALUES ('2024-01-31 10:00:00+02', 1.0 / 3, '{a,\"b c\"}', 'sad', "
             "ROW(7, '(q)', 'NaN', '0044-03-15 BC'))",
         }) {
      const nlohmann::json result = run_on(pool, ddl);
      ASSERT_TRUE(result.is_array()) << ddl << ": " << result.dump();
    }
  }
};

struct CellCase {
  const char* expression;
  const char* expected;  // JSON text of the cell
};

TEST_F(PostgresCells, EachTypeGivesItsJsonForm) {
  const CellCase cases[] = {
      {"true", "true"},
      {"false", "false"},
      {"(-32768)::int2", "-32768"},
      {"2147483647::int4", "2147483647"},
      {"9223372036854775807::int8", "9223372036854775807"},
      {"(-9223372036854775808)::int8", "-9223372036854775808"},
      {"0.1::float4", R"("0.1")"},
      {"1.2345::float4", R"("1.2345")"},
      {"3.4028235e38::float4", R"("3.4028235e+38")"},
      {"1e-45::float4", R"("1e-45")"},
      {"'-0'::float4", R"("-0")"},
      {"1.5::float8", R"("1.5")"},
      {"2::float8", R"("2")"},
      {"1e-6::float8", R"("1e-06")"},
      {"1e15::float8", R"("1e+15")"},
      {"123456789012345::float8", R"("123456789012345")"},
      {"0.0001::float8", R"("0.0001")"},
      {"1.2345679e20::float4", R"("1.2345679e+20")"},
      {"4.9999997e-8::float4", R"("4.9999997e-08")"},
      {"123456::float4", R"("123456")"},
      {"1234567::float4", R"("1.234567e+06")"},
      {"'NaN'::float4", R"("NaN")"},
      {"'-Infinity'::float8", R"("-Infinity")"},
      {"'Infinity'::float8", R"("Infinity")"},
      {"123.4500::numeric", R"("123.4500")"},
      {"0.00::numeric", R"("0.00")"},
      {"(-0.5)::numeric", R"("-0.5")"},
      {"0.000001::numeric", R"("0.000001")"},
      {"0.0000001::numeric", R"("0.0000001")"},
      {"0.00000012::numeric", R"("0.00000012")"},
      {"0.0000001::numeric(20,10)", R"("0.0000001000")"},
      {"0::numeric(10,3)", R"("0.000")"},
      {"'NaN'::numeric", R"("NaN")"},
      {"'Infinity'::numeric", R"("Infinity")"},
      {"'-Infinity'::numeric", R"("-Infinity")"},
      {"(-0.0000001000)::numeric", R"("-0.0000001000")"},
      {"12345678901234567890.0123::numeric", R"("12345678901234567890.0123")"},
      {"1e20::numeric", R"("100000000000000000000")"},
      {"10000::numeric", R"("10000")"},
      {"(-0.00)::numeric", R"("0.00")"},
      {"'tab\there'::text", R"("tab\there")"},
      {"'abc'::varchar(5)", R"("abc")"},
      {"'ab'::char(4)", R"("ab  ")"},
      {"'pg_class'::name", R"("pg_class")"},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", R"("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")"},
      {"'2024-02-29'::date", R"("2024-02-29")"},
      {"'0001-01-01'::date", R"("0001-01-01")"},
      {"'0044-03-15 BC'::date", R"("-0043-03-15")"},
      {"'10000-01-01'::date", R"("10000-01-01")"},
      {"'infinity'::date", R"("infinity")"},
      {"'13:45:00.5'::time", R"("13:45:00.5")"},
      {"'00:00:00'::time", R"("00:00:00")"},
      {"'12:00:00.000001'::time", R"("12:00:00.000001")"},
      {"'12:00:00.05'::time", R"("12:00:00.05")"},
      {"'24:00:00'::time", R"("24:00:00")"},
      {"'24:00:00+02'::timetz", R"("24:00:00+02")"},
      {"'13:45:00.25+05:30'::timetz", R"("13:45:00.25+05:30")"},
      {"'04:05:06.789-03:30'::timetz", R"("04:05:06.789-03:30")"},
      {"'04:05:06+00'::timetz", R"("04:05:06+00")"},
      {"'2024-01-31 13:45:00.5'::timestamp", R"("2024-01-31 13:45:00.5")"},
      {"'2024-01-31 10:00:00+02'::timestamptz", R"("2024-01-31T08:00:00+00:00")"},
      {"'2024-01-01 01:30:00.123456+05:45'::timestamptz", R"("2023-12-31T19:45:00.123456+00:00")"},
      // A JSON column's cell is its text as the server writes it.
      {"'{\"z\":1,\"a\":[1,2.0],\"m\":null, \"z\":2}'::json", R"("{\"z\":1,\"a\":[1,2.0],\"m\":null, \"z\":2}")"},
      {"'{\"b\":{\"y\":true,\"x\":\"s\"}}'::jsonb", R"("{\"b\": {\"x\": \"s\", \"y\": true}}")"},
      {"'null'::jsonb", R"("null")"},
      {"'\"123.45\"'::jsonb", R"("\"123.45\"")"},
      {"'\\x'::bytea", R"("0x")"},
      {"'\\x00ff10'::bytea", R"("0x00FF10")"},
      // Types without a reading of their own keep the server's text form.
      {"'1 day 02:00:00'::interval", R"("1 day 02:00:00")"},
      {"'1 year 2 months -3 days 04:05:06.5'::interval", R"("1 year 2 mons -3 days +04:05:06.5")"},
      {"'-1 day -00:00:00.000001'::interval", R"("-1 days -00:00:00.000001")"},
      {"'0'::interval", R"("00:00:00")"},
      {"'pg_class'::regclass::oid", R"("1259")"},
      {"ARRAY[1,2,3]", R"("{1,2,3}")"},
      {"1.5::money", R"("$1.50")"},
      {"(-92233720368547758.08)::money", R"("-$92,233,720,368,547,758.08")"},
      {"0::money", R"("$0.00")"},
      {"ARRAY[1.5::money]", R"("{$1.50}")"},
      {"'::ffff:1.2.3.4'::inet", R"("::ffff:1.2.3.4")"},
      {"'10.0.0.1/8'::inet", R"("10.0.0.1/8")"},
      {"int4range(1, 5)", R"x("[1,5)")x"},
      {"'a'::\"char\"", R"("a")"},
      {"'unknown literal'", R"("unknown literal")"},
      {"XMLPARSE(DOCUMENT '<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>é</a>')", R"("<a>é</a>")"},
      {"XMLPARSE(DOCUMENT '<?xml version=\"1.0\" standalone=\"yes\"?><a/>')",
       R"("<?xml version=\"1.0\" standalone=\"yes\"?><a/>")"},
      {"NULL::int4", "null"},
      {"NULL::jsonb", "null"},
      {"NULL::text", "null"},
  };
  for (const auto& c : cases) {
    const nlohmann::json result = run(fmt::format("SELECT {} AS v", c.expression));
    ASSERT_TRUE(result.is_array()) << c.expression << ": " << result.dump();
    EXPECT_EQ(result.at(0).at("rows").at(0).at(0), nlohmann::json::parse(c.expected))
        << c.expression << " gave " << result.dump();
  }
}

// The rows of the first result set of a written run, as the reply's bytes:
// "[[…],[…]]".
std::string written_rows(const std::string& written) {
  const std::size_t begin = written.find("\"rows\":");
  const std::size_t end = written.find(",\"duration_ms\"");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return written;
  return written.substr(begin + 7, end - begin - 7);
}

// The bytes of the reply for the types whose binary cells the row loop
// writes itself, against the same values in the text format (a statement
// with a column of a type without a binary reading, regclass, arrives as
// text and goes through the text readings) and against the bytes expected.
TEST_F(PostgresCells, CommonTypesWriteTheSameBytesInBothFormats) {
  const auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct ByteCase {
    std::string expression;
    std::string expected;  // the cell's bytes in the reply
  };
  const ByteCase cases[] = {
      {"NULL::text", "null"},
      {"''::text", R"("")"},
      {"''::varchar", R"("")"},
      {"NULL::int4", "null"},
      {"true", "true"},
      {"false", "false"},
      {"NULL::bool", "null"},
      {"(-32768)::int2", "-32768"},
      {"32767::int2", "32767"},
      {"0::int2", "0"},
      {"(-2147483648)::int4", "-2147483648"},
      {"2147483647::int4", "2147483647"},
      {"(-9223372036854775808)::int8", "-9223372036854775808"},
      {"9223372036854775807::int8", "9223372036854775807"},
      {"(-1)::int8", "-1"},
      // Texts of the lengths around the word copies and checks.
      {"'a'::text", R"("a")"},
      {"'abcdefg'::text", R"("abcdefg")"},
      {"'abcdefgh'::text", R"("abcdefgh")"},
      {"'abcdefghi'::text", R"("abcdefghi")"},
      {"'abcdefghijklmnop'::text", R"("abcdefghijklmnop")"},
      {"'abcdefghijklmnopq'::text", R"("abcdefghijklmnopq")"},
      {"repeat('xy', 20)", "\"" + times("xy", 20) + "\""},
      // Escapes at the front, in the overlapping last word and at the end.
      {R"(E'"abc')", R"("\"abc")"},
      {R"(E'abcdefgh"j')", R"("abcdefgh\"j")"},
      {R"(E'abcdefghij\\')", R"("abcdefghij\\")"},
      {R"(repeat('x', 40) || E'\n')", "\"" + times("x", 40) + "\\n\""},
      {R"(E'\b\f\n\r\t')", R"("\b\f\n\r\t")"},
      {R"(E'\x01\x1f\x7f')", "\"\\u0001\\u001f\x7f\""},
      {R"(U&'\2028\2029')", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
      {"'é€😀'::text", "\"é€😀\""},
      {"'pg_class'::name", R"("pg_class")"},
      {"'ab'::char(4)", R"("ab  ")"},
      {"'abc'::varchar(5)", R"("abc")"},
      {"62500.25::numeric(14,2)", R"("62500.25")"},
      {"(-1234.5600)::numeric", R"("-1234.5600")"},
      {"1::numeric(10,4)", R"("1.0000")"},
      {"9999.9999::numeric", R"("9999.9999")"},
      {"10000::numeric", R"("10000")"},
      {"100000000.1::numeric", R"("100000000.1")"},
      {"12345678901234567890.0123::numeric", R"("12345678901234567890.0123")"},
      {"1e20::numeric", R"("100000000000000000000")"},
      {"(-0.5)::numeric", R"("-0.5")"},
      {"0.00::numeric", R"("0.00")"},
      {"0.0000001::numeric", R"("0.0000001")"},
      {"(-0.000000000001)::numeric", R"("-0.000000000001")"},
      {"0.0000001::numeric(20,10)", R"("0.0000001000")"},
      {"'NaN'::numeric", R"("NaN")"},
      {"'Infinity'::numeric", R"("Infinity")"},
      {"'-Infinity'::numeric", R"("-Infinity")"},
      {"0::numeric", R"("0")"},
      {"(-0.000)::numeric", R"("0.000")"},
      {"(-7)::numeric", R"("-7")"},
      {"(-10000.01)::numeric", R"("-10000.01")"},
      {"1.10::numeric(6,2)", R"("1.10")"},
      {"2.50000000::numeric", R"("2.50000000")"},
      {"120000.000::numeric", R"("120000.000")"},
      {"0.0001::numeric", R"("0.0001")"},
      {"(-0.0001)::numeric", R"("-0.0001")"},
      {"0.5::numeric", R"("0.5")"},
      {"0.00001::numeric", R"("0.00001")"},
      {"0.000001000::numeric", R"("0.000001000")"},
      {"1e100::numeric", "\"1" + times("0", 100) + "\""},
      {"(-1e30)::numeric", "\"-1" + times("0", 30) + "\""},
      {"(repeat('9', 60) || '.' || repeat('1', 30))::numeric",
       "\"" + times("9", 60) + "." + times("1", 30) + "\""},
      {"(repeat('9', 44) || '.' || repeat('1', 44))::numeric",
       "\"" + times("9", 44) + "." + times("1", 44) + "\""},
      {"1e-20::numeric", R"("0.00000000000000000001")"},
      {"1e-60::numeric", "\"0." + times("0", 59) + "1\""},
      {"123456789012345678901234567890.123456789::numeric", R"("123456789012345678901234567890.123456789")"},
      {"'2024-01-31 13:45:00'::timestamp", R"("2024-01-31 13:45:00")"},
      {"'1999-12-31 23:59:59.999999'::timestamp", R"("1999-12-31 23:59:59.999999")"},
      {"'2000-01-01 00:00:00'::timestamp", R"("2000-01-01 00:00:00")"},
      {"'1970-01-01 00:00:00.000001'::timestamp", R"("1970-01-01 00:00:00.000001")"},
      {"'1969-12-31 23:59:59.001'::timestamp", R"("1969-12-31 23:59:59.001")"},
      {"'2024-01-31 13:45:00.000999'::timestamp", R"("2024-01-31 13:45:00.000999")"},
      {"'2024-01-31 13:45:00.1'::timestamp", R"("2024-01-31 13:45:00.1")"},
      {"'2024-01-31 13:45:00.999'::timestamp", R"("2024-01-31 13:45:00.999")"},
      {"'2024-01-31 13:45:00.01'::timestamp", R"("2024-01-31 13:45:00.01")"},
      {"'2024-01-31 13:45:00.100001'::timestamp", R"("2024-01-31 13:45:00.100001")"},
      {"'0001-01-01 00:00:00'::timestamp", R"("0001-01-01 00:00:00")"},
      {"'0001-12-31 23:59:59.5 BC'::timestamp", R"("0000-12-31 23:59:59.5")"},
      {"'4713-01-01 00:00:00 BC'::timestamp", R"("-4712-01-01 00:00:00")"},
      {"'294276-12-31 23:59:59.999999'::timestamp", R"("294276-12-31 23:59:59.999999")"},
      {"'1999-12-31 23:59:59.999999+00'::timestamptz", R"("1999-12-31T23:59:59.999999+00:00")"},
      {"'-infinity'::timestamptz", R"("-infinity")"},
      {"'infinity'::timestamptz", R"("infinity")"},
      {"'1999-12-31'::date", R"("1999-12-31")"},
      {"'-infinity'::date", R"("-infinity")"},
      {"'2024-01-31 13:45:00.5'::timestamp", R"("2024-01-31 13:45:00.5")"},
      {"'2024-01-31 13:45:00.05'::timestamp", R"("2024-01-31 13:45:00.05")"},
      {"'2024-01-31 13:45:00.000001'::timestamp", R"("2024-01-31 13:45:00.000001")"},
      {"'2024-01-31 23:59:59.123456'::timestamp", R"("2024-01-31 23:59:59.123456")"},
      {"'0044-03-15 12:00:00 BC'::timestamp", R"("-0043-03-15 12:00:00")"},
      {"'10000-01-01 00:00:00'::timestamp", R"("10000-01-01 00:00:00")"},
      {"'infinity'::timestamp", R"("infinity")"},
      {"'-infinity'::timestamp", R"("-infinity")"},
      {"'2024-01-31 10:00:00.25+02'::timestamptz", R"("2024-01-31T08:00:00.25+00:00")"},
      {"'1999-12-31 23:00:00-02'::timestamptz", R"("2000-01-01T01:00:00+00:00")"},
      {"'2024-02-29'::date", R"("2024-02-29")"},
      {"'0044-03-15 BC'::date", R"("-0043-03-15")"},
      {"'4713-01-01 BC'::date", R"("-4712-01-01")"},
      {"'5874897-12-31'::date", R"("5874897-12-31")"},
      {"'infinity'::date", R"("infinity")"},
      {"'24:00:00'::time", R"("24:00:00")"},
      {"'13:45:00.25'::time", R"("13:45:00.25")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_rows(run_written(fmt::format("SELECT {} AS v", c.expression))), "[[" + c.expected + "]]")
        << c.expression;
    EXPECT_EQ(written_rows(run_written(fmt::format("SELECT {} AS v, 'pg_class'::regclass AS t", c.expression))),
              "[[" + c.expected + ",\"pg_class\"]]")
        << c.expression << " in the text format";
  }
  // Rows one after another on the same day and across days, before and
  // after 2000 and before year 1, with a long numeric (too long to be made
  // in place) and a text with an escape among them: each row as the text
  // format gives it.
  const char* const runs[] = {
      "SELECT i AS n, timestamp '1999-12-31 23:59:58.5' + i * interval '0.75 second' AS t, "
      "(i - 3) * 0.0001 AS d, CASE WHEN i = 4 THEN repeat('9', 100)::numeric ELSE i * 1.5 END AS l, "
      "CASE WHEN i = 5 THEN E'a\"b' ELSE 'ok' END AS s, i % 2 = 0 AS f{} FROM generate_series(1, 8) i ORDER BY i",
      "SELECT timestamp '1969-12-31 23:59:59' + i * interval '0.4 second' AS t, "
      "date '1999-12-30' + i AS d{} FROM generate_series(-3, 4) i ORDER BY i",
      "SELECT timestamp '0001-01-01 00:00:01 BC' - i * interval '0.6 second' AS t, "
      "timestamptz '2000-01-01 00:00:00+00' - i * interval '1 day 0.5 second' AS z{} "
      "FROM generate_series(0, 4) i ORDER BY i",
  };
  for (const char* run : runs) {
    const std::string binary = written_rows(run_written(fmt::format(fmt::runtime(run), "")));
    const std::string text = written_rows(run_written(fmt::format(fmt::runtime(run), ", 'pg_class'::regclass AS r")));
    std::string expected;
    // The text format's rows, without their last cell.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find(",\"pg_class\"]", at);
      if (end == std::string::npos) {
        expected += text.substr(at);
        break;
      }
      expected += text.substr(at, end - at) + "]";
      at = end + 12;
    }
    EXPECT_EQ(binary, expected) << run;
  }
  // A row taken back for a long numeric after its first cells were made.
  EXPECT_EQ(written_rows(run_written("SELECT 7 AS n, repeat('9', 100)::numeric AS l, 'ab' AS s, 1.5 AS d")),
            "[[7,\"" + times("9", 100) + "\",\"ab\",\"1.5\"]]");

  // NULL and '' side by side, first, in the middle and last, over rows.
  const std::string rows_sql =
      "SELECT NULL::int4 AS a, ''::text AS b, i::int2 AS c, CASE WHEN i % 2 = 0 THEN NULL ELSE '' END AS d, "
      "CASE WHEN i = 2 THEN NULL ELSE 'x' END AS e{} FROM generate_series(1, 3) i ORDER BY i";
  EXPECT_EQ(written_rows(run_written(fmt::format(fmt::runtime(rows_sql), ""))),
            R"([[null,"",1,"","x"],[null,"",2,null,null],[null,"",3,"","x"]])");
  EXPECT_EQ(written_rows(run_written(fmt::format(fmt::runtime(rows_sql), ", 'pg_class'::regclass AS t"))),
            R"([[null,"",1,"","x","pg_class"],[null,"",2,null,null,"pg_class"],[null,"",3,"","x","pg_class"]])");
}

// Arrays of the element types read here come in the binary format and are
// written as the server itself writes them as text.
TEST_F(PostgresCells, ArraysReadTheServersOwnTextForm) {
  const char* arrays[] = {
      "ARRAY[1,2,3]",
      "ARRAY[[1,2],[3,NULL]]::int8[]",
      "ARRAY[[[1],[2]],[[3],[4]]]::int2[]",
      "'[0:1]={7,8}'::int4[]",
      "'[-2:-1][1:2]={{1,2},{3,4}}'::int4[]",
      "'{}'::int4[]",
      "ARRAY[true,false,NULL]",
      "ARRAY['a b','c',NULL,'','null','NULL','q\"x\\y','{x}','é']::text[]",
      "ARRAY['ab'::char(4),'c'::char(4)]",
      "ARRAY['x'::varchar, 'y, z'::varchar]",
      "ARRAY['pg_class'::name]",
      "ARRAY['A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid, NULL]",
      "ARRAY[9223372036854775807, -9223372036854775808]",
      "ARRAY[4294967295::oid]",
      "(SELECT array_agg(i) FROM generate_series(1, 300) i)",
  };
  for (const char* array : arrays) {
    const nlohmann::json result = run(fmt::format("SELECT {0} AS a, ({0})::text AS t", array));
    ASSERT_TRUE(result.is_array()) << array << ": " << result.dump();
    const auto& row = result.at(0).at("rows").at(0);
    EXPECT_EQ(row.at(0), row.at(1)) << array;
  }
}

// Values without a JSON form of their own are the text the server writes for
// them under the connection's start-up settings, elements and bounds too.
TEST_F(PostgresCells, ContainersAndOtherTypesReadTheServersStartUpText) {
  const char* values[] = {
      // numeric: NaN, infinities, big precisions
      "ARRAY['NaN'::numeric, 'Infinity', '-Infinity', 0, -0.5, 123.4500, 0.0000001, NULL]",
      "ARRAY[12345678901234567890.012345678901234567890123456789::numeric, 1e-40, -1e40]",
      "ARRAY[(2::numeric ^ 300)]",
      // floats: the shortest digits, exponents, non-finite
      "ARRAY[1::float8 / 3, 0.1, 1e-5, 1e15, 1e14, 1e100, -0::float8 * -1, 'NaN', '-Infinity', 5e-324]",
      "ARRAY[0.1::float4, 123456, 1234567, 1e-5, 0.0001, 3.4028235e38, 'Infinity']",
      // dates and times
      "ARRAY['2024-02-29'::date, '0044-03-15 BC', '10000-01-01', 'infinity', '-infinity', NULL]",
      "ARRAY['13:45:00.25'::time, '00:00:00', '24:00:00', '12:00:00.000001']",
      "ARRAY['13:45:00.25+05:30'::timetz, '01:00:00-08', '24:00:00+00', '10:00:00+00:53:28']",
      "ARRAY['2024-01-31 13:45:00.5'::timestamp, '0044-03-15 12:00:00 BC', 'infinity', '-infinity']",
      "ARRAY['2024-01-31 10:00:00+02'::timestamptz, '0044-03-15 12:00:00.123456+00 BC', 'infinity']",
      "ARRAY['1 year 2 months -3 days 04:05:06.5'::interval, '0', '-1 day -00:00:00.000001']",
      "ARRAY['\\x'::bytea, '\\x00ff10', NULL]",
      "ARRAY['{\"a\": [1, 2.50]}'::jsonb, 'null', '\"x y\"']",
      "ARRAY['{\"b\" :1}'::json]",
      // shapes of arrays
      "ARRAY[[1.5, NULL], [NULL, 2.25]]::numeric[]",
      "ARRAY[[['2024-01-01'::date]], [[NULL::date]]]",
      "'[0:1]={1.5,2.5}'::float8[]",
      "'{}'::date[]",
      "'{}'::numeric[]",
      "ARRAY[ARRAY[]::int4[]]",
      // network, bit string and system types
      "ARRAY['10.0.0.1/8'::inet, '10.0.0.1', '::1', '::', '1:0:0:2:0:0:0:3', '2001:db8::ff00:42:8329/64',"
      " '::ffff:10.1.2.3', '::10.1.2.3', '1::', '0:0:1::', 'fe80::1:0:0:0'] ",
      "ARRAY['10.1.0.0/16'::cidr, '10.1.2.3/32', '2001:db8::/32', '::/0']",
      "'08:00:2b:01:02:03'::macaddr",
      "'08:00:2b:01:02:03:04:05'::macaddr8",
      "ARRAY[B'0101', B'', B'111111111']::varbit[]",
      "B'10100000'::bit(8)",
      "'16/B374D848'::pg_lsn",
      "'(4294967295,65535)'::tid",
      "'4294967295'::xid",
      "'18446744073709551615'::xid8",
      "'1 -2 3'::int2vector",
      "'4294967295 0'::oidvector",
      "''::int2vector",
      "ARRAY['a'::\"char\", 'b']",
      // ranges and multiranges
      "int4range(1, 5)",
      "'empty'::int4range",
      "numrange(NULL, 2.50, '(]')",
      "int8range(-9223372036854775808, NULL)",
      "tsrange('2024-01-01 00:00', '2024-02-01 12:30:00.5', '[]')",
      "tstzrange('2024-01-01 00:00+05', 'infinity')",
      "daterange('2024-01-01', '2024-02-01')",
      "'{[1,3), [5,7)}'::int4multirange",
      "'{}'::datemultirange",
      "'{[2024-01-01 00:00+00, 2024-01-02 00:00+00)}'::tstzmultirange",
      "ARRAY[int4range(1, 2), 'empty', NULL]",
      "ARRAY['[1.5,2.5]'::numrange]",
      // geometric types (boxes are the arrays written with ';')
      "'(1.5,2)'::point",
      "point(1.0 / 3, 1e300)",
      "'[(1,2),(3,4)]'::lseg",
      "'(3,4),(1,2)'::box",
      "ARRAY['(3,4),(1,2)'::box, '(0.5,0.5),(0,0)']",
      "'{1,-2,0.25}'::line",
      "'<(1,2),3>'::circle",
      "'((1,2),(3,4))'::path",
      "'[(1,2),(3,4),(5,6)]'::path",
      "'((0,0),(1,1),(1,0))'::polygon",
      "ARRAY['(1,2)'::point, NULL]",
      // text search vectors and XML
      "'a fat cat sat on a mat and ate a fat rat'::tsvector",
      "to_tsvector('english', 'The quick brown foxes jumped') || 'it''s a\\b'::tsvector",
      "setweight(to_tsvector('english', 'fat cats'), 'A') || setweight(to_tsvector('english', 'rats'), 'C')",
      "''::tsvector",
      "ARRAY['a:1'::tsvector, 'b c']",
      "ARRAY['<x a=\"1\"/>'::xml, '<y>z w</y>']",
      // row types of tables and composite types, nested
      "(SELECT r FROM pg_temp.readings r)",
      "ARRAY(SELECT r FROM pg_temp.readings r)",
      "ROW(1, 'x y', NULL, '2024-01-01'::date)::pg_temp.pair",
      // enums, domains and a range of the user's own
      "'happy'::pg_temp.mood",
      "ARRAY['sad', 'happy', NULL]::pg_temp.mood[]",
      "'2024-02-29'::pg_temp.day",
      "ARRAY['2024-02-29'::pg_temp.day, '0044-03-15 BC']",
      "pg_temp.float_span(0.1, 1e300)",
      "ARRAY[pg_temp.float_span(NULL, -0.5)]",
  };
  auto pool = open(profile_, password_, db::PoolSettings{.max_connections = 1, .clock = {}});
  ASSERT_TRUE(pool) << pool.error();
  ASSERT_NO_FATAL_FAILURE(create_user_types(*pool));
  for (const char* value : values) {
    const nlohmann::json result = run_on(*pool, fmt::format("SELECT {0} AS v, ({0})::text AS t", value));
    EXPECT_TRUE(result.is_array()) << value << ": " << result.dump();
    if (!result.is_array()) continue;
    const auto& row = result.at(0).at("rows").at(0);
    EXPECT_TRUE(row.at(0).is_string()) << value << " gave " << row.at(0);
    EXPECT_EQ(row.at(0), row.at(1)) << value;
  }
}

// What a user SETs in the session changes how the server writes values as
// text; the cells stay the same.
TEST_F(PostgresCells, SessionSettingsDoNotChangeTheCells) {
  const std::string select =
      "SELECT '2024-02-29'::date AS d, '0044-03-15 BC'::date AS bc, '13:45:00.25'::time AS t, "
      "'13:45:00.25+05:30'::timetz AS tz_time, '2024-01-31 13:45:00.5'::timestamp AS ts, "
      "'2024-01-31 10:00:00+02'::timestamptz AS tstz, '1 year 2 months -3 days 04:05:06.5'::interval AS iv, "
      "(1::float8 / 3) AS third, 0.1::float4 AS tenth, 1e300::float8 AS huge, 123.4500::numeric AS n, "
      "'\\x00ff10'::bytea AS b, '{\"a\":[1,2]}'::jsonb AS j, true AS flag, 'infinity'::timestamp AS inf, "
      "ARRAY['x y', NULL] AS arr";
  const nlohmann::json expected = nlohmann::json::parse(R"([
    "2024-02-29", "-0043-03-15", "13:45:00.25", "13:45:00.25+05:30", "2024-01-31 13:45:00.5",
    "2024-01-31T08:00:00+00:00", "1 year 2 mons -3 days +04:05:06.5", "0.3333333333333333",
    "0.1", "1e+300", "123.4500", "0x00FF10", "{\"a\": [1, 2]}", true, "infinity", "{\"x y\",NULL}"])");
  const char* settings[] = {
      "SET DateStyle = 'SQL, DMY'",
      "SET DateStyle = 'German'",
      "SET DateStyle = 'Postgres, YMD'",
      "SET IntervalStyle = 'iso_8601'",
      "SET IntervalStyle = 'sql_standard'",
      "SET extra_float_digits = 0",
      "SET extra_float_digits = -15",
      "SET bytea_output = 'escape'",
      "SET TimeZone = 'America/St_Johns'",
      "SET TimeZone = 'Asia/Kathmandu'",
  };
  // Every statement of this test runs on the one pooled connection.
  auto pool = open(profile_, password_, db::PoolSettings{.max_connections = 1, .clock = {}});
  ASSERT_TRUE(pool) << pool.error();
  const auto row_of = [&](const std::string& sql) { return first_row(*pool, sql); };
  // Types read through the catalogue, containers of the forms above, and
  // values that have no JSON form.
  ASSERT_NO_FATAL_FAILURE(create_user_types(*pool));
  const std::string containers =
      "SELECT ARRAY['2024-02-29'::date, '0044-03-15 BC', 'infinity', NULL] AS dates, "
      "ARRAY[[1::float8 / 3, NULL], ['NaN', 1e300]] AS floats, ARRAY[0.1::float4] AS float4s, "
      "ARRAY['2024-01-31 10:00:00+02'::timestamptz] AS instants, ARRAY['2024-01-31 13:45:00.5'::timestamp] AS times, "
      "ARRAY['13:45:00.25+05:30'::timetz] AS zoned, ARRAY['1 year -3 days 04:05:06.5'::interval] AS spans, "
      "ARRAY['\\x00ff'::bytea] AS blobs, ARRAY['NaN'::numeric, 'Infinity', 1e-40, 123.4500] AS numerics, "
      "'NaN'::numeric AS nan, '-Infinity'::numeric AS minus_infinity, "
      "(2::numeric ^ 200) AS big, '{}'::timestamptz[] AS empty, "
      "'10.0.0.1/8'::inet AS net, tstzrange('2024-01-01 00:00+05', NULL) AS span, "
      "'{[2024-01-01,2024-01-05)}'::datemultirange AS days, tsrange('2024-01-01', '2024-01-02') AS tspan, "
      "'happy'::pg_temp.mood AS mood, '2024-01-31 10:00:00+02'::pg_temp.moment AS moment, "
      "ARRAY['2024-02-29'::pg_temp.day] AS day_list, pg_temp.float_span(0.1, 1e300) AS float_span, "
      "(SELECT r FROM pg_temp.readings r) AS row_value, ARRAY[point(1.0 / 3, 0.1)] AS spots";
  const nlohmann::json containers_before = row_of(containers);
  ASSERT_TRUE(containers_before.is_array()) << containers_before.dump();
  EXPECT_EQ(containers_before.at(0), "{2024-02-29,\"0044-03-15 BC\",infinity,NULL}");
  EXPECT_EQ(containers_before.at(1), "{{0.3333333333333333,NULL},{NaN,1e+300}}");
  EXPECT_EQ(containers_before.at(3), "{\"2024-01-31 08:00:00+00\"}");
  EXPECT_EQ(containers_before.at(9), "NaN");  // JSON has no number for it
  EXPECT_EQ(containers_before.at(10), "-Infinity");
  EXPECT_EQ(containers_before.at(11), "1606938044258990275541962092341162602522202993782792835301376.0000000000000000");
  EXPECT_EQ(containers_before.at(14), "[\"2023-12-31 19:00:00+00\",)");
  EXPECT_EQ(containers_before.at(17), "happy");
  EXPECT_EQ(containers_before.at(18), "2024-01-31T08:00:00+00:00");
  EXPECT_EQ(containers_before.at(21),
            R"x(("2024-01-31 08:00:00+00",0.3333333333333333,"{a,""b c""}",sad,"(7,""(q)"",NaN,""0044-03-15 BC"")"))x");
  EXPECT_EQ(containers_before.at(22), "{\"(0.3333333333333333,0.1)\"}");

  EXPECT_EQ(row_of(select), expected);
  for (const char* set : settings) {
    ASSERT_TRUE(run_on(*pool, set).is_array()) << set;
    EXPECT_EQ(row_of(select), expected) << "after " << set;
    EXPECT_EQ(row_of(containers), containers_before) << "after " << set;
  }
  // Text stays UTF-8 whatever client encoding the session asks for.
  ASSERT_TRUE(run_on(*pool, "SET client_encoding = 'LATIN1'").is_array());
  EXPECT_EQ(row_of("SELECT 'é' || chr(8364)").at(0), "é€");
  // The settings still hold for what the statement computes.
  EXPECT_EQ(row_of("SELECT current_setting('TimeZone')").at(0), "Asia/Kathmandu");
  EXPECT_EQ(row_of("SELECT to_char('2024-01-31 10:00:00+00'::timestamptz, 'HH24:MI TZH:TZM')").at(0), "15:45 +05:45");
}

// A statement with a column that has no binary reading (regclass) comes in
// the text format. Its dates and floats are read while the session writes
// them whole, and are the server's own text otherwise: never null, never a
// different value.
TEST_F(PostgresCells, TextFormStatementsShowWhatTheSessionWrote) {
  auto pool = open(profile_, password_, db::PoolSettings{.max_connections = 1, .clock = {}});
  ASSERT_TRUE(pool) << pool.error();
  const std::string select =
      "SELECT 'pg_class'::regclass AS rel, '2024-02-29'::date AS d, "
      "'2024-01-31 10:00:00+02'::timestamptz AS tstz, 1::float8 / 3 AS third, 42 AS n";
  const auto row_of = [&](const std::string& sql) { return first_row(*pool, sql); };
  EXPECT_EQ(row_of(select),
            nlohmann::json::parse(R"(["pg_class", "2024-02-29", "2024-01-31T08:00:00+00:00", "0.3333333333333333", 42])"));
  ASSERT_TRUE(run_on(*pool, "SET DateStyle = 'SQL, DMY'").is_array());
  ASSERT_TRUE(run_on(*pool, "SET extra_float_digits = 0").is_array());
  EXPECT_EQ(row_of(select), nlohmann::json::parse(
                                R"(["pg_class", "29/02/2024", "31/01/2024 08:00:00 UTC", "0.333333333333333", 42])"));
  ASSERT_TRUE(run_on(*pool, "SET DateStyle = 'ISO, DMY'").is_array());
  ASSERT_TRUE(run_on(*pool, "SET extra_float_digits = 1").is_array());
  ASSERT_TRUE(run_on(*pool, "SET TimeZone = 'Asia/Kathmandu'").is_array());
  EXPECT_EQ(row_of(select),
            nlohmann::json::parse(R"(["pg_class", "2024-02-29", "2024-01-31T08:00:00+00:00", "0.3333333333333333", 42])"));
}

// The values whose cells are the server's own text, as psql shows it: each
// cell equals the server's ::text of the same value, in the binary format and
// in the text format (which a regclass column brings) alike.
TEST_F(PostgresCells, CellsAreTheServersOwnText) {
  struct Group {
    const char* what;
    std::vector<const char*> expressions;
  };
  const Group groups[] = {
      {"JSON numbers beyond a double, as texts of json and jsonb",
       {R"('12345678901234567890123'::jsonb)", R"('18446744073709551616'::json)",
        R"('0.1000000000000000055511151231257827'::jsonb)", R"('{"x": 1e-400}'::jsonb)", R"('1e400'::jsonb)",
        R"('[1e400, -0, 1.0, 1E+2]'::json)", R"('{"a": [12345678901234567890123, 1e-400]}'::jsonb)"}},
      {"json texts keep duplicates, order and spaces; jsonb its own spacing",
       {R"('{"a":1, "a":2}'::json)", R"('{ "b" : 1,"a":2 }'::json)", R"('{"a": 1.0}'::jsonb)",
        R"('{"b":1,"a":[1,2]}'::jsonb)", R"(' [ ] '::json)"}},
      {"top-level JSON strings keep their quotes; nested strings their escapes",
       {R"('"123.45"'::jsonb)", R"('"str"'::json)", R"('null'::jsonb)", R"('{"s": "a\"b\\c\u00e9\n"}'::jsonb)",
        R"('["\u2028", "\t"]'::json)"}},
      {"timetz with its offset",
       {"'04:05:06.789+08'::timetz", "'04:05:06.789-03:30'::timetz", "'04:05:06+00'::timetz",
        "'13:45:00.5+00:53:28'::timetz", "'24:00:00-14'::timetz"}},
      {"years past 9999", {"'10000-01-01'::date", "'10000-01-01 12:00:00.5'::timestamp", "'5874897-12-31'::date"}},
      {"floats at the exponent thresholds",
       {"1e-4::float8", "1e-5::float8", "1e-06::float8", "1e14::float8", "1e15::float8", "123456789012345::float8",
        "1.2345679e20::float4", "4.9999997e-8::float4", "1e-4::float4", "1e-5::float4", "123456::float4",
        "1234567::float4", "5e-324::float8", "'-0'::float8", "1.7976931348623157e308::float8"}},
      {"fractions of a second without padding",
       {"'13:45:00.5'::time", "'13:45:00.05'::time", "'13:45:00.123456'::time", "'2024-01-31 13:45:00.1'::timestamp",
        "'2024-01-31 13:45:00.000010'::timestamp"}},
  };
  for (const auto& group : groups) {
    SCOPED_TRACE(group.what);
    std::string select = "SELECT ";
    for (std::size_t i = 0; i < group.expressions.size(); ++i) {
      select += fmt::format("{0}{1} AS v{2}, ({1})::text AS t{2}", i ? ", " : "", group.expressions[i], i);
    }
    for (const std::string& sql : {select, select + ", 'pg_class'::regclass AS rel"}) {
      const nlohmann::json result = run(sql);
      ASSERT_TRUE(result.is_array()) << sql << ": " << result.dump();
      const auto& row = result.at(0).at("rows").at(0);
      for (std::size_t i = 0; i < group.expressions.size(); ++i) {
        EXPECT_EQ(row.at(2 * i), row.at(2 * i + 1)) << group.expressions[i] << (sql == select ? "" : " in the text format");
      }
    }
  }
}

}  // namespace
}  // namespace ostrafel::db
