// Error texts, Numeric, the date-time values with their text forms and the
// value conversions.
#include <gtest/gtest.h>

#include "tds/codec/column_data.hpp"
#include "tds/error.hpp"

namespace {

using namespace ostrafel::tds;
using K = ColumnKind;

// The texts are compared letter by letter, so a change of wording in any of these errors shows up
// here.
TEST(TdsErrors, DisplayTexts) {
  // The numbers are code, state and class, in that order. The empty string is the procedure, which
  // is why the expected text has two spaces after "executing".
  TokenError t{208, 1, 16, "Invalid object name 'x'.", "S", "", 1};
  const std::vector<std::pair<TdsError, std::string>> cases = {
      {TdsError::io(IoErrorKind::UnexpectedEof, "failed to fill whole buffer"),
       "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {TdsError::protocol("fixed"), "Protocol error: fixed"},
      {TdsError::encoding("invalid sequence"), "Encoding error: invalid sequence"},
      {TdsError::conversion("x"), "Conversion error: x"},
      {TdsError::utf8(), "UTF-8 error"},
      {TdsError::utf16(), "UTF-16 error"},
      {TdsError::parse_int("invalid digit found in string"), "Error parsing an integer: invalid digit found in string"},
      {TdsError::server(t),
       "Token error: 'Invalid object name 'x'.' on server S executing  on line 1 (code: 208, state: 1, class: 16)"},
      {TdsError::tls("bad"), "Error forming TLS connection: bad"},
      {TdsError::routing("H", 1433), "Server requested a connection to an alternative address: `H:1433`"},
      {TdsError::bulk_input("x"), "BULK UPLOAD input failure: x"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(tds_error_display(e), text);
  // A system error code has to keep its meaning as an error kind, so that callers can tell a
  // refused connection from other failures without reading the text.
  auto io = io_error_from(std::make_error_code(std::errc::connection_refused));
  EXPECT_EQ(io.io_kind(), IoErrorKind::ConnectionRefused);
  EXPECT_TRUE(io.is_io());
  EXPECT_EQ(tds_error_debug(TdsError::routing("H", 1)), "Routing { host: \"H\", port: 1 }");
}

// A value is an unscaled integer plus a count of decimals: 125 with scale 1 is 12.5. Precision is
// the digits before the point, at least one, plus the scale, so 5 with scale 2 (0.05) has 1 + 2 =
// 3. It stops at 38, as the case of 1 with scale 38 shows. The debug form differs only at scale 0,
// where it adds ".0".
TEST(NumericValues, PrecisionLengthAndTexts) {
  struct Case {
    Int128 value;
    std::uint8_t scale, precision, length;
    const char* text;
    const char* debug;
  };
  // The largest number of 38 digits; it still fits a signed 128-bit integer, whose maximum is
  // about 1.7 * 10^38.
  const Int128 nines38 = static_cast<Int128>(pow10_u128(38) - 1);
  // Precisions 20 and 29 are the first that need 13 and 17 bytes, so an off-by-one in the length
  // steps would show in those two rows.
  const std::vector<Case> cases = {
      {125, 1, 3, 5, "12.5", "12.5"},
      {5, 2, 3, 5, "0.05", "0.05"},
      {-1234, 2, 4, 5, "-12.34", "-12.34"},
      {-5, 1, 2, 5, "-0.5", "-0.5"},
      {42, 0, 2, 5, "42", "42.0"},
      {0, 2, 3, 5, "0.00", "0.00"},
      {static_cast<Int128>(pow10_u128(19)), 0, 20, 13, "10000000000000000000", "10000000000000000000.0"},
      {static_cast<Int128>(pow10_u128(28)), 0, 29, 17, "10000000000000000000000000000", "10000000000000000000000000000.0"},
      {1, 38, 38, 17, "0.00000000000000000000000000000000000001", "0.00000000000000000000000000000000000001"},
      {nines38, 0, 38, 17, "99999999999999999999999999999999999999", "99999999999999999999999999999999999999.0"},
      {nines38, 5, 38, 17, "999999999999999999999999999999999.99999", "999999999999999999999999999999999.99999"},
  };
  for (const auto& c : cases) {
    auto n = Numeric::create(c.value, c.scale);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->precision(), c.precision) << c.text;
    EXPECT_EQ(n->byte_length(), c.length) << c.text;
    EXPECT_EQ(n->to_text(), c.text);
    EXPECT_EQ(n->debug_text(), c.debug);
  }
  std::vector<std::uint8_t> wire;
  Numeric::create(125, 1)->encode(wire);
  // Length 5 covers the sign byte and four value bytes; sign 1 means positive, and 0x7D is 125,
  // low byte first. The scale is not among these bytes.
  EXPECT_EQ(wire, (std::vector<std::uint8_t>{0x05, 0x01, 0x7D, 0, 0, 0}));
  // One more decimal than the largest accepted scale, 38.
  EXPECT_FALSE(Numeric::create(1, 39));
}

TEST(TimeValues, WireForms) {
  std::vector<std::uint8_t> out;
  // 432,000,000,000 steps of 10^-7 seconds are 43,200 seconds, or noon. In hex that is
  // 0x649534E000, written low byte first in the five bytes that scale 7 takes.
  ASSERT_TRUE(encode_time(Time{432'000'000'000ULL, 7}, out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0xE0, 0x34, 0x95, 0x64}));
  out.clear();
  // Scale 0 has three bytes, so 2^24 is the first count that does not fit. It must be refused, as
  // cutting it would store 0. The date on the next line meets the same three-byte limit.
  EXPECT_FALSE(encode_time(Time{1ULL << 24, 0}, out));
  EXPECT_FALSE(encode_date(Date{0x1000000}, out));
  EXPECT_EQ(tds_error_display(time_byte_length(8).error()), "Protocol error: timen: invalid scale 8");
}

TEST(ValueConversions, DatesAndTimes) {
  struct Case {
    ColumnData value;
    std::string text;  // text of the converted value, "NULL" or "error"
  };
  // The result has two layers: a failed conversion, and a successful one that may hold no value.
  // They become "error" and "NULL" here, so that the table can tell them apart.
  auto datetime_text = [](const ColumnData& d) -> std::string {
    if (auto r = value_as_naive_datetime(d)) return *r ? (*r)->to_text() : "NULL";
    return "error";
  };
  // DateTime counts days from 1900-01-01 and ticks of 1/300 second: 12,960,003 ticks are 43,200.01
  // seconds, hence 12:00:00.010. SmallDateTime counts minutes, so 1439 is the last of the day and
  // 1440 is an error, not the next day. DateTime2 counts days from 0001-01-01, which puts 738944
  // on a leap day. A zero fraction is left out of the text.
  const std::vector<Case> datetimes = {
      {ColumnData::of<K::DateTime>(DateTime{0, 1}), "1900-01-01 00:00:00.003333333"},
      {ColumnData::of<K::DateTime>(DateTime{-1, 0}), "1899-12-31 00:00:00"},
      {ColumnData::of<K::DateTime>(DateTime{0, 12'960'003}), "1900-01-01 12:00:00.010"},
      {ColumnData::of<K::SmallDateTime>(SmallDateTime{0, 1439}), "1900-01-01 23:59:00"},
      {ColumnData::of<K::SmallDateTime>(SmallDateTime{0, 1440}), "error"},
      {ColumnData::of<K::DateTime2>(DateTime2{Date{738944}, Time{863'991'234'567ULL, 7}}), "2024-02-29 23:59:59.123456700"},
      {ColumnData::of<K::DateTime2>(DateTime2{Date{0}, Time{120, 3}}), "0001-01-01 00:00:00.120"},
      {ColumnData::null<K::DateTime2>(), "NULL"},
      {ColumnData::of<K::Date>(Date{0}), "error"},
  };
  for (const auto& c : datetimes) EXPECT_EQ(datetime_text(c.value), c.text);

  EXPECT_EQ((*value_as_naive_date(ColumnData::of<K::Date>(Date{0})))->to_text(), "0001-01-01");
  // A date and time is not cut down to its date; the kinds must match.
  EXPECT_FALSE(value_as_naive_date(ColumnData::of<K::DateTime2>(DateTime2{})));
  EXPECT_EQ((*value_as_naive_time(ColumnData::of<K::Time>(Time{0, 0})))->to_text(), "00:00:00");
  // More increments than one day wrap to the next day's time of day.
  EXPECT_EQ((*value_as_naive_time(ColumnData::of<K::Time>(Time{86401, 0})))->to_text(), "00:00:01");
  EXPECT_EQ((*value_as_naive_time(ColumnData::of<K::Time>(Time{500, 3})))->to_text(), "00:00:00.500");

  auto offset_text = [](const ColumnData& d) -> std::string {
    if (auto r = value_as_datetime_offset(d)) return *r ? (*r)->to_text() : "NULL";
    return "error";
  };
  // This count starts at the same day 0 as the wire date, 0001-01-01, so it can be used for one
  // directly.
  const std::int64_t day_2024_01_31 = NaiveDate::from_ymd(2024, 1, 31)->days_since_ce();
  // The stored time is UTC and the offset is in minutes, while the text shows local time: 15:00
  // with -330 becomes 09:30-05:30. With 00:00 and -60 the date moves back a day as well. An offset
  // of 1440, a full day, is refused.
  auto dto = [&](std::uint64_t hours_utc, std::int16_t offset) {
    return ColumnData::of<K::DateTimeOffset>(DateTimeOffset{
        DateTime2{Date{static_cast<std::uint32_t>(day_2024_01_31)}, Time{hours_utc * 3600, 0}}, offset});
  };
  EXPECT_EQ(offset_text(dto(8, 120)), "2024-01-31T10:00:00+02:00");
  EXPECT_EQ(offset_text(dto(10, 0)), "2024-01-31T10:00:00+00:00");
  EXPECT_EQ(offset_text(dto(15, -330)), "2024-01-31T09:30:00-05:30");
  EXPECT_EQ(offset_text(dto(0, -60)), "2024-01-30T23:00:00-01:00");
  EXPECT_EQ(offset_text(dto(0, 1440)), "error");
  EXPECT_EQ(*NaiveDate::from_ymd(-1, 12, 31)->to_text().c_str(), '-');
  // Years above 9999 get a plus sign, so they cannot be mistaken for the four-digit form.
  EXPECT_EQ(NaiveDate::from_ymd(10000, 1, 1)->to_text(), "+10000-01-01");
  EXPECT_EQ(NaiveDate::from_ymd(-1, 12, 31)->to_text(), "-0001-12-31");
}

// One star looks inside a successful conversion, so false means NULL; with no star, false means
// that the conversion failed. A NULL of certain other integer kinds is accepted where a value of
// that kind is not: an I32 NULL reads as an empty i16, but I32(5) fails. This does not hold for
// each pair, since an I16 NULL fails as i32.
TEST(ValueConversions, KindsAndTypedNulls) {
  EXPECT_FALSE(*value_as_i16(ColumnData::null<K::I32>()));
  EXPECT_FALSE(*value_as_i16(ColumnData::null<K::I16>()));
  EXPECT_FALSE(value_as_i16(ColumnData::of<K::I32>(5)));
  EXPECT_FALSE(value_as_i32(ColumnData::null<K::I16>()));
  EXPECT_FALSE(*value_as_i32(ColumnData::null<K::U8>()));
  EXPECT_FALSE(*value_as_i64(ColumnData::null<K::U8>()));
  EXPECT_FALSE(*value_as_u8(ColumnData::null<K::I32>()));
  // The lowest value must not be confused with a NULL or an error, so it is read through both
  // layers.
  EXPECT_EQ(**value_as_i64(ColumnData::of<K::I64>(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(tds_error_display(value_as_i32(ColumnData::of<K::String>(std::string("x"))).error()),
            "Conversion error: cannot interpret String(\"x\") as an i32 value");
  EXPECT_EQ(tds_error_display(value_as_string(ColumnData::of<K::I32>(1)).error()),
            "Conversion error: cannot interpret I32(1) as a String value");
  EXPECT_EQ(tds_error_display(value_as_numeric(ColumnData::of<K::I32>(1)).error()),
            "Conversion error: cannot interpret I32(1) as an Numeric value");
  EXPECT_EQ(**value_as_string(ColumnData::of<K::String>(std::string("abc"))), "abc");
  EXPECT_EQ((**value_as_bytes(ColumnData::of<K::Binary>(std::vector<std::uint8_t>{1, 2}))).size(), 2u);
  EXPECT_EQ((**value_as_uuid(ColumnData::of<K::Guid>(Uuid{}))).to_text(), "00000000-0000-0000-0000-000000000000");

  // Typed NULLs by type information.
  struct Case {
    TypeInfo ti;
    ColumnKind kind;
  };
  // The declared length picks the kind for Intn and Floatn, and an integer length that fits no
  // width, such as 3, falls back to I64. Datetimen of 4 bytes gives DateTime, although the fixed
  // four-byte type gives SmallDateTime. Both money forms become Numeric.
  const std::vector<Case> cases = {
      {FixedLenKind::Null, K::I32},          {FixedLenKind::Money4, K::Numeric},
      {FixedLenKind::Money, K::Numeric},     {VarLenContext{VarLenKind::Money, 8, {}}, K::Numeric},
      {VarLenContext{VarLenKind::Udt, 0xFFFF, {}}, K::Binary}, {VarLenContext{VarLenKind::SSVariant, 8016, {}}, K::String},
      {FixedLenKind::Datetime4, K::SmallDateTime}, {VarLenContext{VarLenKind::Intn, 2, {}}, K::I16},
      {VarLenContext{VarLenKind::Intn, 3, {}}, K::I64}, {VarLenContext{VarLenKind::Floatn, 4, {}}, K::F32},
      {VarLenContext{VarLenKind::Datetimen, 4, {}}, K::DateTime}, {VarLenContext{VarLenKind::NText, 0, {}}, K::String},
      {VarLenSizedPrecision{VarLenKind::Numericn, 5, 9, 0}, K::Numeric}, {XmlTypeInfo{}, K::Xml},
  };
  for (const auto& c : cases) {
    auto n = typed_null(c.ti);
    ASSERT_TRUE(n);
    // The kind counts even without a value, because the conversions above accept or refuse a NULL
    // by it.
    EXPECT_EQ(n->kind(), c.kind);
    EXPECT_TRUE(n->is_null());
  }
}

}  // namespace
