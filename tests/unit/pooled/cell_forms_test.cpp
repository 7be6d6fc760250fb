// The text forms and readings of PostgreSQL and MySQL cells on made-up
// values: what the test servers cannot be made to send (MySQL's JSON type
// code, bytea in the escape form, odd offsets, deep JSON) and the edges of
// the decimal, date and time forms.

#include "src/db/mysql/cells.hpp"
#include "src/db/mysql/charsets.hpp"
#include "src/db/postgres/cells.hpp"
#include "src/db/text_forms.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

using nlohmann::json;

namespace ostrafel::db {
namespace {

// Keeps the one value a converter writes.
class OneCell final : public CellSink {
 public:
  void null() override { value = nullptr; }
  void boolean(bool v) override { value = v; }
  void integer(std::int64_t v) override { value = v; }
  void unsigned_integer(std::uint64_t v) override { value = v; }
  // A float that is not finite as the result writer writes it.
  void floating(double v) override {
    value = std::isnan(v)   ? nlohmann::json("NaN")
            : std::isinf(v) ? nlohmann::json(v > 0 ? "Infinity" : "-Infinity")
                            : nlohmann::json(v);
  }
  void text(std::string_view v) override { value = std::string(v); }
  // A JSON column's text, marked so that it cannot pass for a text.
  void json_text(std::string_view v) override { value = json{{"json", std::string(v)}}; }
  nlohmann::json value = "unset";
};

TEST(DecimalText, IsTheServersTextAsItCame) {
  for (const char* plain : {"0", "0.00", "0.000", "123.4500", "-0.5", "100", "0.0000001", "-0.000000000001",
                            "0.0000001000", "12345678901234567890.123", ".5"}) {
    OneCell cell;
    ASSERT_TRUE(write_decimal_text(plain, cell)) << plain;
    EXPECT_EQ(cell.value, plain);
  }
  for (const char* not_plain : {"NaN", "Infinity", "-Infinity", "1e5", "1E-7", "", ".", "-", "1.2.3", " 1"}) {
    OneCell cell;
    EXPECT_FALSE(write_decimal_text(not_plain, cell)) << not_plain;
    EXPECT_EQ(cell.value, "unset") << not_plain;
  }
}

TEST(DateTimeForms, YearsFractionsAndOffsets) {
  struct Case {
    CivilDate date;
    TimeOfDay time;
    std::int32_t offset;
    const char* datetime;
    const char* with_offset;
  };
  const Case cases[] = {
      {{1, 1, 1}, {0, 0, 0, 0}, 0, "0001-01-01 00:00:00", "0001-01-01T00:00:00+00:00"},
      {{0, 12, 31}, {23, 59, 59, 500'000'000}, 3600, "0000-12-31 23:59:59.5", "0000-12-31T23:59:59.5+01:00"},
      {{-1, 12, 31}, {12, 0, 0, 50'000'000}, -19800, "-0001-12-31 12:00:00.05", "-0001-12-31T12:00:00.05-05:30"},
      {{10000, 1, 1}, {1, 2, 3, 1'000}, 19831, "10000-01-01 01:02:03.000001", "10000-01-01T01:02:03.000001+05:31"},
      {{2024, 2, 29}, {23, 59, 60, 123'456'789}, -29, "2024-02-29 23:59:60.123456789",
       "2024-02-29T23:59:60.123456789+00:00"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_datetime_text(out, c.date, c.time);
    EXPECT_EQ(out, c.datetime);
    out.clear();
    append_offset_datetime_text(out, c.date, c.time, c.offset);
    EXPECT_EQ(out, c.with_offset);
  }
}

TEST(CivilDays, RoundTripAcrossEras) {
  for (const CivilDate d : {CivilDate{1970, 1, 1}, CivilDate{0, 3, 1}, CivilDate{-4713, 11, 24},
                            CivilDate{2000, 2, 29}, CivilDate{294276, 12, 31}, CivilDate{1, 1, 1}}) {
    const CivilDate back = civil_from_days(days_from_civil(d));
    EXPECT_EQ(std::tuple(back.year, back.month, back.day), std::tuple(d.year, d.month, d.day)) << d.year;
  }
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({2000, 3, 1}) - days_from_civil({2000, 2, 28}), 2);  // 2000 is a leap year
  EXPECT_EQ(days_from_civil({1900, 3, 1}) - days_from_civil({1900, 2, 28}), 1);  // 1900 is not
}

TEST(PostgresCells, TextFormsAServerInAnotherSessionStateSends) {
  struct Case {
    std::uint32_t oid;
    const char* value;
    json expected;
  };
  const Case cases[] = {
      {17, "\\x00ff10", "0x00FF10"},
      {17, R"(\000\377ab\\)", "0x00FF61625C"},  // bytea_output = escape
      {17, "\\x0", nullptr},
      {17, R"(\9)", nullptr},
      {1184, "2024-01-01 00:00:00+05:30:15", "2023-12-31T18:29:45+00:00"},
      {1184, "0044-03-15 12:00:00+00 BC", "-0043-03-15T12:00:00+00:00"},
      {1184, "2024-01-01 00:00:00", nullptr},  // no offset
      {1114, "294276-12-31 23:59:59.999999", "294276-12-31 23:59:59.999999"},
      {1114, "2024-01-31 13:45:00.5", "2024-01-31 13:45:00.5"},
      {1114, "infinity", "infinity"},
      {1184, "-infinity", "-infinity"},
      {1082, "infinities", nullptr},
      {1700, "0.000", "0.000"},
      {1700, "1E-7", nullptr},
      {1266, "10:00:00", nullptr},  // timetz without its offset
      {1266, "04:05:06.789+08", "04:05:06.789+08"},
      {1266, "24:00:00-03:30", "24:00:00-03:30"},
      {1266, "13:45:00+00:53:28", "13:45:00+00:53:28"},
      {1083, "13:45:00.5", "13:45:00.5"},
      {1083, "13:45", nullptr},
      {1082, "2023-02-29", nullptr},
      {2950, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {2950, "a0eebc999c0b4ef8bb6d6bb9bd380a11", nullptr},
      {16, "true", nullptr},
      {23, "12x", nullptr},
      {700, "3.4028235e+38", "3.4028235e+38"},
      {700, "1.2345", "1.2345"},
      {701, "1e-06", "1e-06"},
      {701, "-Infinity", "-Infinity"},
      {701, "1.5.2", nullptr},
      {114, R"({ "a" : 1, "a":2 })", {{"json", R"({ "a" : 1, "a":2 })"}}},
  };
  std::string scratch;
  for (const auto& c : cases) {
    OneCell cell;
    postgres_cell_to_json(postgres_reading_for_type(c.oid), c.value, cell, scratch);
    EXPECT_EQ(cell.value, c.expected) << c.oid << " " << c.value;
  }
}

// Binary values a server would never send: each gives null, never a crash
// or a read past its bytes.
TEST(PostgresCells, MalformedBinaryValuesGiveNull) {
  using std::string_literals::operator""s;
  PgTypeCatalogue types;
  types.learn(90001, PgType{PgReading::record}, {23});
  const PgCellContext context{&types};
  struct Case {
    std::uint32_t oid;
    std::string bytes;
  };
  const Case cases[] = {
      {1700, "\0\1\0\0\0\0\0\0"s},                  // a digit promised, none there
      {1700, "\0\1\0\0\x12\x34\0\0\0\1"s},          // no such sign
      {1700, "\0\1\0\0\0\0\0\0\x27\x10"s},          // a base-10000 digit of 10000
      {1007, "\0\0\0\1\0\0\0\0\0\0\0\x17"s},        // a dimension without its size
      {1007, "\0\0\0\1\0\0\0\0\0\0\0\x17\0\0\0\2\0\0\0\1\0\0\0\4\0\0\0\1"s},  // the second element missing
      {1007, "\0\0\0\1\0\0\0\0\0\1\x5f\x90\0\0\0\1\0\0\0\1\0\0\0\1x"s},        // elements of an unknown type
      {1007, "\0\0\0\7\0\0\0\0\0\0\0\x17"s},        // seven dimensions
      {1022, "\0\0\0\1\0\0\0\0\0\0\x02\xbd\0\0\0\1\0\0\0\1\0\0\0\4\0\0\0\0"s},  // a float8 of 4 bytes
      {3904, ""s},                                  // a range without flags
      {3904, "\x02\0\0\0\4\0\0\0\1"s},              // an upper bound missing
      {3904, "\x01\0"s},                            // empty, with bytes after
      {4451, "\0\0\0\1\0\0\0\x09\x02"s},            // a range shorter than its length
      {869, "\x07\x20\0\4\1\2\3\4"s},               // no such address family
      {869, "\x02\x21\0\4\1\2\3\4"s},               // 33 bits of IPv4
      {869, "\x03\x80\0\4\1\2\3\4"s},               // IPv6 of 4 bytes
      {1562, "\0\0\0\x09\xff"s},                    // nine bits in one byte
      {790, "\0\0\0\1"s},                           // money of 4 bytes
      {604, "\0\0\0\2\0\0\0\0\0\0\0\0"s},           // a polygon short of its points
      {602, "\1\xff\xff\xff\xff"s},                 // a path of -1 points
      {90001, "\0\0\0\1\0\0\0\x17\0\0\0\x08\0\0\0\1"s},  // a record field shorter than its length
      {90001, "\0\0\0\1\0\0\x01\x0b\0\0\0\1x"s},    // a field of an unknown type
  };
  std::string scratch;
  for (const auto& c : cases) {
    OneCell cell;
    postgres_binary_cell_to_json(types.resolve(c.oid), context, c.bytes, cell, scratch);
    EXPECT_EQ(cell.value, nullptr) << c.oid << " " << json(json::binary_t({c.bytes.begin(), c.bytes.end()})).dump();
  }
}

// A JSON column's text goes on as the server wrote it, at any depth: it is
// never turned into a value (which would recurse as deep as it nests).
TEST(JsonCells, KeptAsTheServersTextAtAnyDepth) {
  const std::string deep = std::string(100'000, '[') + "12345678901234567890123" + std::string(100'000, ']');
  std::string scratch;
  for (const std::string& text : {deep, std::string(R"({"x": 1e-400, "y": 1e400, "s": "\"123.45\""})")}) {
    OneCell cell;
    postgres_cell_to_json(PgReading::json, text, cell, scratch);
    EXPECT_EQ(cell.value, (json{{"json", text}}));
    OneCell mysql;
    mysql_cell_to_json(MySqlReading::json, text, mysql, scratch);
    EXPECT_EQ(mysql.value, (json{{"json", text}}));
  }
}

TEST(MySqlCells, MadeUpFieldsNameAndReadTheirCells) {
  constexpr unsigned kUnsigned = 0x20, kZerofill = 0x40, kBinary = 0x80, kEnum = 0x100;
  struct Case {
    unsigned type;
    unsigned flags;
    unsigned long length;
    std::string value;
    const char* name;
    json expected;
    unsigned charset = 45;  // utf8mb4
  };
  constexpr unsigned kBinaryCharset = 63;
  const Case cases[] = {
      {245, 0, 0, R"({"b":1,"a":[1,2.5]})", "JSON", {{"json", R"({"b":1,"a":[1,2.5]})"}}},  // MySQL's JSON
      {1, 0, 1, "1", "BOOLEAN", 1},
      {1, kUnsigned, 3, "255", "TINYINT UNSIGNED", 255},
      {8, kUnsigned, 20, "18446744073709551615", "BIGINT UNSIGNED", 18446744073709551615ull},
      {8, 0, 20, "-9223372036854775808", "BIGINT", INT64_MIN},
      {9, kUnsigned, 8, "16777215", "MEDIUMINT UNSIGNED", 16777215},
      {13, kUnsigned, 4, "2024", "YEAR", "2024"},
      {13, kUnsigned | kZerofill, 4, "0000", "YEAR", "0000"},
      {13, kUnsigned, 4, "20x4", "YEAR", nullptr},
      {3, kUnsigned | kZerofill, 5, "00042", "INT UNSIGNED", "00042"},
      {8, kUnsigned | kZerofill, 20, "00000000000000000001", "BIGINT UNSIGNED", "00000000000000000001"},
      {16, kUnsigned, 1, std::string("\0", 1), "BIT", false},
      {16, kUnsigned, 1, std::string("\1", 1), "BIT", true},
      {16, kUnsigned, 16, std::string("\0\0", 2), "BIT", 0},
      {16, kUnsigned, 16, std::string("\1\2", 2), "BIT", 258},
      {16, kUnsigned, 64, std::string(8, '\xff'), "BIT", 18446744073709551615ull},
      {16, kUnsigned, 64, std::string(9, '\x01'), "BIT", nullptr},
      {4, 0, 12, "3.14159", "FLOAT", "3.14159"},
      {4, 0, 12, "3.40282e38", "FLOAT", "3.40282e38"},
      {4, 0, 5, "1.00", "FLOAT", "1.00"},
      {5, 0, 22, "1e22", "DOUBLE", "1e22"},
      {5, 0, 22, "1e-7", "DOUBLE", "1e-7"},
      {5, 0, 22, "-Infinity", "DOUBLE", "-Infinity"},
      {5, 0, 22, "1,5", "DOUBLE", nullptr},
      {4, 0, 12, "NaN", "FLOAT", "NaN"},
      {246, 0, 10, "0.0000001", "DECIMAL", "0.0000001"},
      {246, 0, 10, "0.0", "DECIMAL", "0.0"},
      {6, 0, 0, "", "NULL", nullptr},
      {254, kEnum, 4, "b", "ENUM", "b"},
      {247, 0, 4, "b", "ENUM", "b"},
      {248, 0, 4, "x,y", "SET", "x,y"},
      {254, kBinary, 2, "ab", "BINARY", "ab"},
      {254, kBinary, 2, "ab", "BINARY", "0x6162", kBinaryCharset},
      {252, kBinary, 65535, "", "BLOB", "0x", kBinaryCharset},
      {254, 0, 2, "ab", "CHAR", "ab"},
      {253, kBinary, 4, "\xff", "VARBINARY", "0xFF"},
      {252, kBinary, 65535, "\xc3\xa9", "BLOB", "\xc3\xa9"},
      {252, kBinary, 65535, "", "BLOB", ""},
      {251, 0, 0, "long", "LONGTEXT", "long"},
      {255, kBinary, 0, std::string("\0\0\0\0\x01", 5), "GEOMETRY", "0x0000000001"},
      {255, kBinary, 0, "\x01\xf0\x3f", "GEOMETRY", "0x01F03F"},
      {11, 0, 10, "838:59:59", "TIME", "838:59:59"},
      {11, 0, 10, "-00:00:00.5", "TIME", "-00:00:00.5"},
      {11, 0, 10, "1:2:3", "TIME", nullptr},
      {11, 0, 10, "12:00", "TIME", nullptr},
      {12, 0, 19, "0000-00-00 00:00:00", "DATETIME", "0000-00-00 00:00:00"},
      {12, 0, 19, "2024-00-10 00:00:00", "DATETIME", "2024-00-10 00:00:00"},
      {12, 0, 19, "2024-02-30 00:00:00", "DATETIME", "2024-02-30 00:00:00"},  // ALLOW_INVALID_DATES
      {12, 0, 24, "2024-01-31 13:45:00.5000", "DATETIME", "2024-01-31 13:45:00.5000"},
      {12, 0, 19, "2024-01-31T13:45:00", "DATETIME", nullptr},
      {12, 0, 26, "2024-01-31 13:45:00.1234567", "DATETIME", nullptr},
      {10, 0, 10, "2001-02-29", "DATE", "2001-02-29"},
      {10, 0, 10, "10000-01-01", "DATE", nullptr},
      {11, 0, 15, "13:45:00.000000", "TIME", "13:45:00.000000"},
      {10, 0, 10, "0000-00-00", "DATE", "0000-00-00"},
      {10, 0, 10, "0000-00-00x", "DATE", nullptr},
      {7, 0, 19, "2038-01-19 03:14:07", "TIMESTAMP", "2038-01-19 03:14:07"},
      {200, 0, 0, "\xfe", "UNKNOWN", "0xFE"},
      // Texts of the character set the column travels in.
      {254, 0, 2, "\xe4\x80\x81", "CHAR", "\xc3\xa4\xe2\x82\xac\xc2\x81", 8},             // latin1
      {253, 0, 6, "\xcf\xf0\xe8\xe2\xe5\xf2", "VARCHAR", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", 51},  // cp1251
      {253, kBinary, 2, "\xe4", "VARBINARY", "\xc3\xa4", 47},                                 // latin1_bin
      {253, 0, 8, "\xc3\xa4", "VARCHAR", "0xC3A4", kBinaryCharset},  // after SET NAMES binary
  };
  std::string scratch;
  for (const auto& c : cases) {
    const MySqlColumnType type = mysql_column_type(c.type, c.flags, c.length, c.charset);
    EXPECT_EQ(type.name, c.name) << c.type;
    OneCell cell;
    const auto conversion = MySqlTextConversion::from_column_charset(c.charset);
    mysql_cell_to_json(type.reading, c.value, cell, scratch, conversion.get());
    EXPECT_EQ(cell.value, c.expected) << c.name << " " << c.value;
  }
}

}  // namespace
}  // namespace ostrafel::db
