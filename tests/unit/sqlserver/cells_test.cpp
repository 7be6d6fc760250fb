// SQL Server cells as JSON: each decoded value in the column type it came
// with, the boundaries of every text form, and values that cannot be read
// the way their column calls for.

#include "src/db/result_writer.hpp"
#include "src/db/sqlserver/cells.hpp"
#include "tds/codec/column_data.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

namespace db = ostrafel::db;
namespace tds = ostrafel::tds;
using nlohmann::json;
using tds::ColumnData;
using tds::ColumnKind;
using tds::ColumnType;

// Runs one value through the writer as a whole result of one set, one column and one row, then
// parses the text back and picks out the single cell. The tests therefore compare what a reader of
// the JSON gets, not its spelling; malformed output makes the parse throw, which fails the test.
json cell(ColumnData value, ColumnType type) {
  tds::QueryRow row;
  row.data.push_back(std::move(value));
  // The row carries its column list by shared pointer, and the type stored here is the same one
  // handed to the conversion below, so the two cannot disagree.
  row.columns = std::make_shared<std::vector<tds::Column>>(std::vector<tds::Column>{{"c", type}});
  db::ResultWriter out;
  out.begin_set();
  out.column("c");
  out.begin_row();
  db::sqlserver_cell_to_json(out, row, 0, type);
  out.end_row();
  out.end_set();
  // Taking the text moves out of the writer, so it comes last, after the set is closed. The
  // indexes then walk down: first set, its rows, first row, first cell.
  return json::parse(std::move(out).take_list_json())[0]["rows"][0][0];
}

// The caller names the kind and the value's type is deduced from the argument, which is why the
// tables spell out widths such as std::int64_t and std::uint8_t.
template <ColumnKind K, class T>
ColumnData of(T v) {
  return ColumnData::of<K>(std::move(v));
}

// The value is the number without its decimal point: 1234567 with scale 2 is 12345.67, and -1 with
// scale 4 is -0.0001. The result of create is dereferenced unchecked, so pass only a value and
// scale it accepts. Money cases use this too, with scale 4.
ColumnData numeric(tds::Int128 value, std::uint8_t scale) {
  return of<ColumnKind::Numeric>(*tds::Numeric::create(value, scale));
}

// Gives the day count that tds::Date and the date part of tds::DateTime2 hold, where 0 is
// 0001-01-01; 2024-02-29 comes to 738944. The date must exist, since the result of from_ymd is
// dereferenced unchecked.
std::uint32_t days_since_ce(int y, unsigned m, unsigned d) {
  return static_cast<std::uint32_t>(tds::NaiveDate::from_ymd(y, m, d)->days_since_ce());
}

// 100-ns increments (scale 7) of a time of day.
std::uint64_t units(unsigned h, unsigned m, unsigned s, std::uint64_t fraction_units) {
  // The ULL factors widen the sum to 64 bits before it grows: 23:59:59 with 1234567 units is
  // 863991234567, far beyond 32 bits.
  return ((h * 60ULL + m) * 60ULL + s) * 10'000'000ULL + fraction_units;
}

// The same kind of value can be wanted in different forms, so each case gives the column type as
// well. Exact decimals and money are expected as strings, which keep all their digits and trailing
// zeros, while integers stay JSON numbers. Infinities and NaN are strings because JSON has no
// numbers for them.
TEST(SqlServerCells, EachTypeGivesItsJson) {
  // C++ has no 128-bit literal, so the largest 38-digit number is built one digit at a time; it
  // still fits a signed 128-bit integer.
  const tds::Int128 nines = [] {
    tds::Int128 v = 0;
    for (int i = 0; i < 38; ++i) v = v * 10 + 9;
    return v;
  }();
  const std::uint32_t day_0001 = 0;
  const std::uint32_t leap_day = days_since_ce(2024, 2, 29);
  // The datetimeoffset cases pair this day with a UTC time and an offset in minutes that is added
  // for display: 08:00 with 120 and 15:30 with -330 both print as 10:00.
  const std::uint32_t jan31 = days_since_ce(2024, 1, 31);
  struct Case {
    const char* name;
    ColumnData value;
    ColumnType type;
    // Held as JSON so that the comparison also tells a number from a string: 5 does not equal "5".
    json expected;
  };
  // The older date types count differently from datetime2. A datetime holds days since 1900-01-01
  // and 1/300 seconds, so 37 ticks print as .123333333 and 3 ticks as .010; a smalldatetime holds
  // minutes, so 1439 is 23:59. For datetime2(3) the 100-ns count is divided by 10000 to get
  // milliseconds before 120 is added. The last cases pair a value with a column type it does not
  // fit and expect null rather than an error.
  const Case cases[] = {
      {"bigint max", of<ColumnKind::I64>(std::int64_t{9223372036854775807}), ColumnType::Int8, 9223372036854775807LL},
      {"bigint min", of<ColumnKind::I64>(std::int64_t{-9223372036854775807 - 1}), ColumnType::Intn,
       json(std::int64_t{-9223372036854775807 - 1})},
      {"tinyint 255", of<ColumnKind::U8>(std::uint8_t{255}), ColumnType::Int1, 255},
      {"smallint", of<ColumnKind::I16>(std::int16_t{-2}), ColumnType::Intn, -2},
      {"bit true", of<ColumnKind::Bit>(true), ColumnType::Bitn, true},
      {"bit false", of<ColumnKind::Bit>(false), ColumnType::Bit, false},
      {"money exact", numeric(9223372036854775807LL, 4), ColumnType::Money, "922337203685477.5807"},
      {"smallmoney", numeric(-1, 4), ColumnType::Money4, "-0.0001"},
      {"real as its shortest text", of<ColumnKind::F32>(0.1f), ColumnType::Float4, 0.1},
      {"real 1.2345", of<ColumnKind::F32>(1.2345f), ColumnType::Float4, 1.2345},
      {"real largest", of<ColumnKind::F32>(3.4028235e38f), ColumnType::Float4, 3.4028235e38},
      {"real smallest", of<ColumnKind::F32>(1e-45f), ColumnType::Float4, 1e-45},
      {"float infinite", of<ColumnKind::F64>(std::numeric_limits<double>::infinity()), ColumnType::Floatn, "Infinity"},
      {"float -infinite", of<ColumnKind::F64>(-std::numeric_limits<double>::infinity()), ColumnType::Floatn, "-Infinity"},
      {"real NaN", of<ColumnKind::F32>(std::numeric_limits<float>::quiet_NaN()), ColumnType::Float4, "NaN"},
      {"decimal(10,2) zero", numeric(0, 2), ColumnType::Decimaln, "0.00"},
      {"decimal(10,2) -0.5", numeric(-50, 2), ColumnType::Decimaln, "-0.50"},
      {"decimal(10,2)", numeric(1234567, 2), ColumnType::Numericn, "12345.67"},
      {"decimal(38,38) smallest", numeric(1, 38), ColumnType::Decimaln, "0." + std::string(37, '0') + "1"},
      {"decimal(38,0) 38 nines", numeric(nines, 0), ColumnType::Decimaln, std::string(38, '9')},
      {"varbinary", of<ColumnKind::Binary>(std::vector<std::uint8_t>{0x00, 0xFF}), ColumnType::BigVarBin, "0x00FF"},
      {"empty varbinary", of<ColumnKind::Binary>(std::vector<std::uint8_t>{}), ColumnType::BigBinary, "0x"},
      {"udt as bytes", of<ColumnKind::Binary>(std::vector<std::uint8_t>{0x58}), ColumnType::Udt, "0x58"},
      {"empty nvarchar", of<ColumnKind::String>(std::string()), ColumnType::NVarchar, ""},
      {"variant holding text", of<ColumnKind::String>(std::string("hé")), ColumnType::SSVariant, "hé"},
      // A variant gives the cell of the base type its value has.
      {"variant holding an int", of<ColumnKind::I32>(std::int32_t{5}), ColumnType::SSVariant, 5},
      {"variant holding money", numeric(123400, 4), ColumnType::SSVariant, "12.3400"},
      {"variant holding a bit", of<ColumnKind::Bit>(true), ColumnType::SSVariant, true},
      {"variant holding bytes", of<ColumnKind::Binary>(std::vector<std::uint8_t>{0x0A}), ColumnType::SSVariant, "0x0A"},
      {"variant holding a date", of<ColumnKind::Date>(tds::Date{leap_day}), ColumnType::SSVariant, "2024-02-29"},
      {"variant NULL", ColumnData::null<ColumnKind::String>(), ColumnType::SSVariant, nullptr},
      {"datetime2(7)",
       of<ColumnKind::DateTime2>(tds::DateTime2{{leap_day}, {units(23, 59, 59, 1234567), 7}}), ColumnType::Datetime2,
       "2024-02-29 23:59:59.123456700"},
      {"datetime2(3) .120", of<ColumnKind::DateTime2>(tds::DateTime2{{leap_day}, {units(1, 2, 3, 0) / 10000 + 120, 3}}),
       ColumnType::Datetime2, "2024-02-29 01:02:03.120"},
      {"datetime2 without a fraction", of<ColumnKind::DateTime2>(tds::DateTime2{{leap_day}, {units(1, 2, 3, 0), 7}}),
       ColumnType::Datetime2, "2024-02-29 01:02:03"},
      {"date 0001-01-01", of<ColumnKind::Date>(tds::Date{day_0001}), ColumnType::Daten, "0001-01-01"},
      {"time(0) midnight", of<ColumnKind::Time>(tds::Time{0, 0}), ColumnType::Timen, "00:00:00"},
      {"datetime .010", of<ColumnKind::DateTime>(tds::DateTime{45000, 12 * 3600 * 300 + 3}), ColumnType::Datetimen,
       "2023-03-17 12:00:00.010"},
      {"datetime .123", of<ColumnKind::DateTime>(tds::DateTime{0, 37}), ColumnType::Datetime,
       "1900-01-01 00:00:00.123333333"},
      {"smalldatetime", of<ColumnKind::SmallDateTime>(tds::SmallDateTime{0, 1439}), ColumnType::Datetime4,
       "1900-01-01 23:59:00"},
      {"datetimeoffset +02:00",
       of<ColumnKind::DateTimeOffset>(tds::DateTimeOffset{{{jan31}, {units(8, 0, 0, 0), 7}}, 120}),
       ColumnType::DatetimeOffsetn, "2024-01-31T10:00:00+02:00"},
      {"datetimeoffset +00:00",
       of<ColumnKind::DateTimeOffset>(tds::DateTimeOffset{{{jan31}, {units(10, 0, 0, 0), 7}}, 0}),
       ColumnType::DatetimeOffsetn, "2024-01-31T10:00:00+00:00"},
      {"datetimeoffset -05:30",
       of<ColumnKind::DateTimeOffset>(tds::DateTimeOffset{{{jan31}, {units(15, 30, 0, 0), 7}}, -330}),
       ColumnType::DatetimeOffsetn, "2024-01-31T10:00:00-05:30"},
      {"uniqueidentifier",
       of<ColumnKind::Guid>(tds::Uuid{{0x6F, 0x96, 0x19, 0xFF, 0x8B, 0x86, 0xD0, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9,
                                       0x64, 0xFF}}),
       ColumnType::Guid, "6f9619ff-8b86-d011-b42d-00c04fc964ff"},
      {"xml", of<ColumnKind::Xml>(tds::XmlData{"<a/>", nullptr}), ColumnType::Xml, "<a/>"},
      {"xml column holding text", of<ColumnKind::String>(std::string("<a/>")), ColumnType::Xml, nullptr},
      {"text in an int column", of<ColumnKind::String>(std::string("1")), ColumnType::Int4, nullptr},
      {"an int in a date column", of<ColumnKind::I32>(std::int32_t{1}), ColumnType::Daten, nullptr},
      {"null type", of<ColumnKind::I32>(std::int32_t{1}), ColumnType::Null, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A real must come out as its shortest text for this to hold: 0.1f widened to double would be
    // 0.10000000149011612, which is not equal to the expected 0.1.
    EXPECT_EQ(cell(c.value, c.type), c.expected);
  }
}

// A null still carries a kind, so each pair sends a differently typed null through its column's
// own conversion. A kind is covered only if it is listed here.
TEST(SqlServerCells, NullOfEveryKindIsNull) {
  const std::pair<ColumnData, ColumnType> nulls[] = {
      {ColumnData::null<ColumnKind::I64>(), ColumnType::Intn},
      {ColumnData::null<ColumnKind::U8>(), ColumnType::Int1},
      {ColumnData::null<ColumnKind::Bit>(), ColumnType::Bitn},
      {ColumnData::null<ColumnKind::F64>(), ColumnType::Floatn},
      {ColumnData::null<ColumnKind::Numeric>(), ColumnType::Decimaln},
      {ColumnData::null<ColumnKind::String>(), ColumnType::NVarchar},
      {ColumnData::null<ColumnKind::Binary>(), ColumnType::BigVarBin},
      {ColumnData::null<ColumnKind::Guid>(), ColumnType::Guid},
      {ColumnData::null<ColumnKind::Xml>(), ColumnType::Xml},
      {ColumnData::null<ColumnKind::DateTime2>(), ColumnType::Datetime2},
      {ColumnData::null<ColumnKind::DateTimeOffset>(), ColumnType::DatetimeOffsetn},
      {ColumnData::null<ColumnKind::Time>(), ColumnType::Timen},
      {ColumnData::null<ColumnKind::Date>(), ColumnType::Daten},
  };
  for (const auto& [value, type] : nulls) {
    // Equality with nullptr holds for JSON null alone, so an empty string, a zero or the text
    // "null" would fail. The type's number in the message tells which pair it was.
    EXPECT_EQ(cell(value, type), nullptr) << static_cast<int>(type);
  }
}

}  // namespace
