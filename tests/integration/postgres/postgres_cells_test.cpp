// Every PostgreSQL cell type as the JSON value a run gives, against the real
// server of scripts/test-env.

#include "tests/integration/postgres/pg_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>


namespace ostrafel::db {
namespace {

class PostgresCells : public PgFixture {};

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
      {"0.1::float4", "0.10000000149011612"},
      {"1.5::float8", "1.5"},
      {"2::float8", "2.0"},
      {"'NaN'::float4", "null"},
      {"'-Infinity'::float8", "null"},
      {"123.4500::numeric", R"("123.4500")"},
      {"0.00::numeric", R"("0")"},
      {"(-0.5)::numeric", R"("-0.5")"},
      {"0.000001::numeric", R"("0.000001")"},
      {"0.0000001::numeric", R"("1E-7")"},
      {"0.00000012::numeric", R"("1.2E-7")"},
      {"'NaN'::numeric", "null"},
      {"'Infinity'::numeric", "null"},
      {"(-0.0000001000)::numeric", R"("-1.000E-7")"},
      {"12345678901234567890.0123::numeric", R"("12345678901234567890.0123")"},
      {"1e20::numeric", R"("100000000000000000000")"},
      {"10000::numeric", R"("10000")"},
      {"(-0.00)::numeric", R"("0")"},
      {"'tab\there'::text", R"("tab\there")"},
      {"'abc'::varchar(5)", R"("abc")"},
      {"'ab'::char(4)", R"("ab  ")"},
      {"'pg_class'::name", R"("pg_class")"},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid", R"("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")"},
      {"'2024-02-29'::date", R"("2024-02-29")"},
      {"'0001-01-01'::date", R"("0001-01-01")"},
      {"'0044-03-15 BC'::date", R"("-0043-03-15")"},
      {"'10000-01-01'::date", R"("+10000-01-01")"},
      {"'infinity'::date", "null"},
      {"'13:45:00.5'::time", R"("13:45:00.500")"},
      {"'00:00:00'::time", R"("00:00:00")"},
      {"'12:00:00.000001'::time", R"("12:00:00.000001")"},
      {"'12:00:00.05'::time", R"("12:00:00.050")"},
      {"'24:00:00'::time", R"("24:00:00")"},
      {"'24:00:00+02'::timetz", R"("24:00:00")"},
      {"'13:45:00.25+05:30'::timetz", R"("13:45:00.250")"},
      {"'2024-01-31 13:45:00.5'::timestamp", R"("2024-01-31 13:45:00.500")"},
      {"'2024-01-31 10:00:00+02'::timestamptz", R"("2024-01-31T08:00:00+00:00")"},
      {"'2024-01-01 01:30:00.123456+05:45'::timestamptz", R"("2023-12-31T19:45:00.123456+00:00")"},
      {"'{\"z\":1,\"a\":[1,2.0],\"m\":null}'::json", R"({"a":[1,2.0],"m":null,"z":1})"},
      {"'{\"b\":{\"y\":true,\"x\":\"s\"}}'::jsonb", R"({"b":{"x":"s","y":true}})"},
      {"'null'::jsonb", "null"},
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
      {"'10.0.0.1/8'::inet", R"("10.0.0.1/8")"},
      {"int4range(1, 5)", R"x("[1,5)")x"},
      {"'a'::\"char\"", R"("a")"},
      {"'unknown literal'", R"("unknown literal")"},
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
    "2024-02-29", "-0043-03-15", "13:45:00.250", "13:45:00.250", "2024-01-31 13:45:00.500",
    "2024-01-31T08:00:00+00:00", "1 year 2 mons -3 days +04:05:06.5", 0.3333333333333333,
    0.10000000149011612, 1e300, "123.4500", "0x00FF10", {"a":[1,2]}, true, null, "{\"x y\",NULL}"])");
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
  auto pool = open(profile_, password_, db::PoolSettings{.max_connections = 1});
  ASSERT_TRUE(pool) << pool.error();
  const auto row_of = [&](const std::string& sql) {
    const nlohmann::json result = run_on(*pool, sql);
    return result.is_array() ? result.at(0).at("rows").at(0) : result;
  };
  EXPECT_EQ(row_of(select), expected);
  for (const char* set : settings) {
    ASSERT_TRUE(run_on(*pool, set).is_array()) << set;
    EXPECT_EQ(row_of(select), expected) << "after " << set;
  }
  // The settings still hold for what the statement computes.
  EXPECT_EQ(row_of("SELECT current_setting('TimeZone')").at(0), "Asia/Kathmandu");
  EXPECT_EQ(row_of("SELECT to_char('2024-01-31 10:00:00+00'::timestamptz, 'HH24:MI TZH:TZM')").at(0), "15:45 +05:45");
}

}  // namespace
}  // namespace ostrafel::db
