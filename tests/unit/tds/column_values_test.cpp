// Column values of every type: NULL and non-NULL, extremes, PLP values in
// many chunks, code pages of collations, and the failures of bad values.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "fixtures.hpp"
#include "tds/codec/utf16.hpp"

namespace tds_test {

namespace {

Bytes collation_bytes(std::uint32_t info, std::uint8_t sort_id) { return B().u32(info).u8(sort_id); }

Bytes utf16_bytes(std::string_view ascii) { return B().utf16(ascii); }

// A UDT column's type information: largest size, then the database, schema,
// type and assembly names.
Bytes udt_type_info(std::uint16_t max_size) {
  return B().u8(0xF0).u16(max_size).b_varchar("db").b_varchar("sys").b_varchar("hierarchyid").us_varchar(
      "Microsoft.SqlServer.Types.SqlHierarchyId");
}

// A sql_variant value: its length, then the variant's bytes.
Bytes variant_value(const Bytes& inner) { return B().u32(static_cast<std::uint32_t>(inner.size())).raw(inner); }

const Bytes variant = hex("62 50 1F 00 00");  // sql_variant, at most 8016 bytes

struct ValueCase {
  const char* what;
  Bytes type_info;
  Bytes value;
  std::string expected;  // rendering of the value, or "error: ..."
};

}  // namespace

// Decodes one value of one column through a whole response.
std::string decode_one(const Bytes& type_info, const Bytes& value) {
  Bytes r = B().raw(colmetadata({{type_info, "c"}})).u8(0xD1).raw(value).raw(done_token(0xFD, 0, 0, 0));
  auto got = run_tokens(r);
  if (got.size() >= 2 && got[1].rfind("Row[", 0) == 0) {
    std::string row = got[1].substr(4, got[1].size() - 6);
    if (got.size() == 3) return row;
    return row + " then " + got.back();
  }
  return got.back();
}

namespace {

Bytes text_pointer(const Bytes& data) { return B().u8(16).raw(Bytes(16, 0xAB)).raw(Bytes(8, 0)).u32(static_cast<std::uint32_t>(data.size())).raw(data); }

}  // namespace

Bytes all_types_response() {
  std::vector<ColSpec> cols = {
      {hex("38"), "int"},         {hex("7F"), "bigint"},        {hex("26 08"), "intn"},
      {hex("68 01"), "bitn"},     {hex("6D 08"), "floatn"},     {hex("6E 08"), "money"},
      {hex("6F 08"), "datetimen"}, {hex("24 10"), "guid"},      {hex("28"), "date"},
      {hex("29 07"), "time"},     {hex("2A 07"), "datetime2"},  {hex("2B 07"), "dto"},
      {hex("6A 11 26 02"), "dec"}, {hex("A5 40 1F"), "varbinary"},
      {B().raw(hex("A7 40 1F")).raw(k_latin1), "varchar"},
      {B().raw(hex("E7 FF FF")).raw(k_latin1), "nvarcharmax"},
      {hex("F1 00"), "xml"},
      {B().u8(0x63).u32(0x7FFFFFFE).raw(k_latin1).u8(1).us_varchar("t"), "ntext"},
  };
  B row;
  row.u8(0xD1).u32(5).u64(0x7FFFFFFFFFFFFFFFULL).u8(8).u64(3).raw(hex("01 01")).u8(8).raw(hex("00 00 00 00 00 00 F8 3F"));
  row.u8(8).u32(0).u32(10000).u8(8).u32(0).u32(300).u8(16).raw(hex("33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"));
  row.raw(hex("03 01 00 00")).raw(hex("05 00 E0 34 95 64")).raw(hex("08 00 E0 34 95 64 01 00 00"));
  row.raw(hex("0A 00 E0 34 95 64 01 00 00 78 00")).raw(hex("11 01 39 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
  row.u16(3).raw(hex("00 FF 10")).u16(2).raw(hex("E9 61"));
  row.raw(plp(utf16_bytes("hello world"), {1, 3, 4, 14}, false)).raw(plp(utf16_bytes("<a/>"), {8}, true));
  row.raw(text_pointer(utf16_bytes("hi")));
  Bytes nbc = B().u8(0xD2).raw(hex("FF FF 03"));
  return B().raw(colmetadata(cols)).raw(row).raw(nbc).raw(done_token(0xFD, 0x10, 0xC1, 2));
}

namespace {

TEST(ColumnValues, EveryTypeDecodes) {
  const Bytes ja = collation_bytes(0x0411, 0);
  const std::vector<ValueCase> cases = {
      {"tinyint", hex("30"), hex("FF"), "U8(255)"},
      {"bit", hex("32"), hex("02"), "Bit(true)"},
      {"smallint", hex("34"), hex("00 80"), "I16(-32768)"},
      {"int", hex("38"), hex("FF FF FF 7F"), "I32(2147483647)"},
      {"bigint", hex("7F"), hex("00 00 00 00 00 00 00 80"), "I64(-9223372036854775808)"},
      {"real", hex("3B"), hex("00 00 C0 3F"), "F32(1.5)"},
      {"float", hex("3E"), hex("00 00 00 00 00 00 F0 BF"), "F64(-1)"},
      {"money", hex("3C"), hex("00 00 00 00 10 27 00 00"), "Numeric(1.0000)"},
      {"smallmoney", hex("7A"), hex("F0 D8 FF FF"), "Numeric(-1.0000)"},
      // money keeps every digit: no double holds 922337203685477.5807.
      {"money largest", hex("3C"), hex("FF FF FF 7F FF FF FF FF"), "Numeric(922337203685477.5807)"},
      {"money smallest", hex("3C"), hex("00 00 00 80 00 00 00 00"), "Numeric(-922337203685477.5808)"},
      {"smallmoney largest", hex("7A"), hex("FF FF FF 7F"), "Numeric(214748.3647)"},
      {"datetime", hex("3D"), hex("FF FF FF FF 01 00 00 00"), "DateTime(days: -1, seconds_fragments: 1)"},
      {"smalldatetime", hex("3A"), hex("01 00 9F 05"), "SmallDateTime(days: 1, seconds_fragments: 1439)"},
      {"null type", hex("1F"), {}, "Bit(NULL)"},
      {"intn NULL by declared 1", hex("26 01"), hex("00"), "U8(NULL)"},
      {"intn NULL by declared 2", hex("26 02"), hex("00"), "I16(NULL)"},
      {"intn NULL by declared 4", hex("26 04"), hex("00"), "I32(NULL)"},
      {"intn NULL by declared 8", hex("26 08"), hex("00"), "I64(NULL)"},
      {"intn 8 under declared 4", hex("26 04"), hex("08 01 00 00 00 00 00 00 00"), "I64(1)"},
      {"intn bad length", hex("26 04"), hex("03 01 02 03"), "error: Protocol error: intn: length of 3 is invalid"},
      {"bitn", hex("68 01"), hex("01 00"), "Bit(false)"},
      {"bitn NULL", hex("68 01"), hex("00"), "Bit(NULL)"},
      {"bitn bad length", hex("68 01"), hex("02 01 01"), "error: Protocol error: bitn: length of 2 is invalid"},
      {"floatn 4", hex("6D 04"), hex("04 00 00 C0 3F"), "F32(1.5)"},
      {"floatn NULL 4", hex("6D 04"), hex("00"), "F32(NULL)"},
      {"floatn NULL 8", hex("6D 08"), hex("00"), "F64(NULL)"},
      {"floatn bad", hex("6D 08"), hex("05 00 00 00 00 00"), "error: Protocol error: floatn: length of 5 is invalid"},
      {"moneyn 4", hex("6E 04"), hex("04 10 27 00 00"), "Numeric(1.0000)"},
      {"moneyn 8", hex("6E 08"), hex("08 00 00 00 00 01 00 00 00"), "Numeric(0.0001)"},
      {"moneyn NULL", hex("6E 08"), hex("00"), "Numeric(NULL)"},
      {"moneyn bad", hex("6E 08"), hex("02 00 00"), "error: Protocol error: money: length of 2 is invalid"},
      {"datetimen 8", hex("6F 08"), hex("08 00 00 00 00 2C 01 00 00"), "DateTime(days: 0, seconds_fragments: 300)"},
      {"datetimen 4 NULL", hex("6F 04"), hex("00"), "SmallDateTime(NULL)"},
      {"datetimen 8 NULL", hex("6F 08"), hex("00"), "DateTime(NULL)"},
      {"datetimen bad", hex("6F 08"), hex("05 00 00 00 00 00"), "error: Protocol error: datetimen: length of 8 is invalid"},
      {"guid", hex("24 10"), hex("10 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF"),
       "Guid(00112233-4455-6677-8899-aabbccddeeff)"},
      {"guid NULL", hex("24 10"), hex("00"), "Guid(NULL)"},
      {"guid bad", hex("24 10"), hex("04 00 00 00 00"), "error: Protocol error: guid: length of 4 is invalid"},
      {"date", hex("28"), hex("03 FF FF FF"), "Date(days: 16777215)"},
      {"date NULL", hex("28"), hex("00"), "Date(NULL)"},
      {"date bad", hex("28"), hex("02 00 00"), "error: Protocol error: daten: length of 2 is invalid"},
      {"time(7)", hex("29 07"), hex("05 00 E0 34 95 64"), "Time(increments: 432000000000, scale: 7)"},
      {"time(0)", hex("29 00"), hex("03 7F 51 01"), "Time(increments: 86399, scale: 0)"},
      {"time(3)", hex("29 03"), hex("04 FF 5B 26 05"), "Time(increments: 86399999, scale: 3)"},
      {"time NULL", hex("29 07"), hex("00"), "Time(NULL)"},
      {"time bad", hex("29 07"), hex("04 00 00 00 00"), "error: Protocol error: timen: invalid length 7"},
      {"time scale 8", hex("29 08"), hex("05 00 00 00 00 00"), "error: Protocol error: timen: invalid length 8"},
      {"datetime2", hex("2A 07"), hex("08 00 E0 34 95 64 3A 0B 0B"), "DateTime2(date: 723770, increments: 432000000000, scale: 7)"},
      {"datetime2 NULL", hex("2A 07"), hex("00"), "DateTime2(NULL)"},
      {"datetime2 too short", hex("2A 07"), hex("01 00"), "error: Protocol error: timen: invalid length 7"},
      {"datetimeoffset", hex("2B 02"), hex("08 00 00 00 01 00 00 88 FF"),
       "DateTimeOffset(date: 1, increments: 0, scale: 2, offset: -120)"},
      {"datetimeoffset NULL", hex("2B 07"), hex("00"), "DateTimeOffset(NULL)"},
      {"decimal", hex("6A 11 26 02"), hex("05 00 39 30 00 00"), "Numeric(-123.45)"},
      {"decimal NULL", hex("6A 11 26 02"), hex("00"), "Numeric(NULL)"},
      {"numeric 9 bytes", hex("6C 09 12 00"), hex("09 01 FF FF FF FF FF FF FF 7F"), "Numeric(9223372036854775807.0)"},
      {"decimal(38,38)", hex("6A 11 26 26"), hex("11 01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"),
       "Numeric(0.00000000000000000000000000000000000001)"},
      {"decimal(38,0) 38 nines", hex("6A 11 26 00"), hex("11 01 FF FF FF FF 3F 22 8A 09 7A C4 86 5A A8 4C 3B 4B"),
       "Numeric(99999999999999999999999999999999999999.0)"},
      {"decimal 13 bytes", hex("6A 0D 1C 00"), hex("0D 01 00 00 00 00 00 00 00 00 01 00 00 00"),
       "Numeric(18446744073709551616.0)"},
      {"decimal scale 39", hex("6A 11 26 27"), hex("05 01 01 00 00 00"), "error: Protocol error: numeric: scale 39 is above 38"},
      {"decimal sign", hex("6A 11 26 02"), hex("05 02 39 30 00 00"), "error: Protocol error: decimal: invalid sign"},
      {"decimal length", hex("6A 11 26 02"), hex("06 01 00 00 00 00 00"),
       "error: Protocol error: decimal/numeric: invalid length of 6 received"},
      {"varbinary", hex("A5 40 1F"), hex("03 00 00 FF 10"), "Binary(3 bytes)"},
      {"varbinary NULL", hex("A5 40 1F"), hex("FF FF"), "Binary(NULL)"},
      {"varbinary empty", hex("A5 40 1F"), hex("00 00"), "Binary(0 bytes)"},
      {"binary(4)", hex("AD 04 00"), hex("04 00 01 02 00 00"), "Binary(4 bytes)"},
      {"varbinary(max) chunks", hex("A5 FF FF"), plp(Bytes(70000, 7), {1, 65535, 4464}, true), "Binary(70000 bytes)"},
      {"varbinary(max) NULL", hex("A5 FF FF"), hex("FF FF FF FF FF FF FF FF"), "Binary(NULL)"},
      {"varchar 1252", B().raw(hex("A7 40 1F")).raw(k_latin1), hex("02 00 E9 80"), "String(\"é€\")"},
      {"char 1252", B().raw(hex("AF 03 00")).raw(collation_bytes(0x00000409, 0)), hex("03 00 61 20 20"), "String(\"a  \")"},
      {"varchar Shift_JIS", B().raw(hex("A7 40 1F")).raw(ja), hex("02 00 82 A0"), "String(\"あ\")"},
      // A byte the code page cannot decode spoils only its own character.
      {"varchar Shift_JIS lone lead", B().raw(hex("A7 40 1F")).raw(ja), hex("01 00 82"), "String(\"\uFFFD\")"},
      {"varchar Shift_JIS lone lead among good", B().raw(hex("A7 40 1F")).raw(ja), hex("05 00 41 82 20 82 A0"),
       "String(\"A\uFFFD あ\")"},
      {"varchar 1253 undefined byte", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x0408, 0)), hex("03 00 61 AA 62"),
       "String(\"a\uFFFDb\")"},
      // The fUTF8 collation flag: the bytes are UTF-8, whatever the LCID's code page.
      {"varchar UTF-8 collation", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x04000409, 0)), hex("03 00 C3 A9 61"),
       "String(\"éa\")"},
      {"varchar UTF-8 collation, Japanese LCID", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x04D00411, 0)),
       hex("03 00 E3 81 82"), "String(\"あ\")"},
      {"varchar UTF-8 collation, broken sequence", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x04000409, 0)),
       hex("04 00 61 C3 28 62"), "String(\"a\uFFFD(b\")"},
      {"varchar 1255 0xCA", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x040D, 0)), hex("01 00 CA"), "String(\"\u05BA\")"},
      {"varchar Big5", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x0404, 0)), hex("02 00 A4 40"), "String(\"一\")"},
      {"varchar EUC-KR", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x0412, 0)), hex("02 00 B0 A1"), "String(\"가\")"},
      {"varchar gb18030 four bytes", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x0804, 0)), hex("04 00 81 30 81 30"),
       "String(\"\\x80\")"},
      {"varchar UTF-16 locale", B().raw(hex("A7 40 1F")).raw(collation_bytes(0x0439, 0)), hex("02 00 05 09"),
       "String(\"\u0905\")"},
      {"varchar unknown collation", B().raw(hex("A7 40 1F")).raw(collation_bytes(0, 0)), hex("01 00 41"),
       "error: Encoding error: encoding: unspported encoding (LCID: 0x0, sort ID: 0)"},
      {"varchar(max) 1252", B().raw(hex("A7 FF FF")).raw(k_latin1), plp(hex("E9 E9 E9"), {1, 1, 1}, false),
       "String(\"ééé\")"},
      {"nvarchar NULL", B().raw(hex("E7 C8 00")).raw(k_latin1), hex("FF FF"), "String(NULL)"},
      {"nvarchar empty", B().raw(hex("E7 C8 00")).raw(k_latin1), hex("00 00"), "String(\"\")"},
      {"nvarchar surrogate pair", B().raw(hex("E7 C8 00")).raw(k_latin1), hex("04 00 3D D8 00 DE"), "String(\"😀\")"},
      {"nvarchar odd", B().raw(hex("E7 C8 00")).raw(k_latin1), hex("03 00 61 00 62"),
       "error: Protocol error: nvarchar: invalid plp length"},
      // A lone surrogate (what NCHAR(0xD800) gives) spoils only its own character.
      {"nvarchar lone surrogate", B().raw(hex("E7 C8 00")).raw(k_latin1), hex("02 00 00 DC"), "String(\"\uFFFD\")"},
      {"nvarchar lone high surrogate among good", B().raw(hex("E7 C8 00")).raw(k_latin1),
       hex("08 00 61 00 00 D8 62 00 3D D8"), "String(\"a\uFFFDb\uFFFD\")"},
      {"nvarchar reversed pair", B().raw(hex("E7 C8 00")).raw(k_latin1), hex("04 00 00 DE 3D D8"),
       "String(\"\uFFFD\uFFFD\")"},
      {"nchar", B().raw(hex("EF 04 00")).raw(k_latin1), hex("04 00 61 00 20 00"), "String(\"a \")"},
      {"nvarchar(max) unknown length", B().raw(hex("E7 FF FF")).raw(k_latin1), plp(utf16_bytes("abc"), {4, 2}, false),
       "String(\"abc\")"},
      {"nvarchar(max) known length, byte chunks", B().raw(hex("E7 FF FF")).raw(k_latin1),
       plp(utf16_bytes("abcd"), {1, 1, 1, 1, 1, 1, 1, 1}, true), "String(\"abcd\")"},
      {"nvarchar(max) NULL", B().raw(hex("E7 FF FF")).raw(k_latin1), hex("FF FF FF FF FF FF FF FF"), "String(NULL)"},
      {"nvarchar(max) huge announced total", B().raw(hex("E7 FF FF")).raw(k_latin1),
       B().u64(0xFFFFFFFFFFFFFFF0ULL).u32(2).raw(hex("61 00")).u32(0), "String(\"a\")"},
      {"xml", hex("F1 00"), plp(utf16_bytes("<a/>"), {8}, false), "Xml(\"<a/>\")"},
      {"xml NULL", hex("F1 00"), hex("FF FF FF FF FF FF FF FF"), "Xml(NULL)"},
      {"xml with schema", B().raw(hex("F1 01")).b_varchar("db").b_varchar("dbo").us_varchar("coll"),
       plp(utf16_bytes("<b/>"), {8}, false), "Xml(\"<b/>\")"},
      {"text", B().u8(0x23).u32(0x7FFFFFFF).raw(k_latin1).u8(1).us_varchar("t"), text_pointer(hex("E9 61")),
       "String(\"éa\")"},
      {"text NULL", B().u8(0x23).u32(0x7FFFFFFF).raw(k_latin1).u8(1).us_varchar("t"), hex("00"), "String(NULL)"},
      {"ntext", B().u8(0x63).u32(0x7FFFFFFE).raw(k_latin1).u8(2).us_varchar("dbo").us_varchar("t"),
       text_pointer(utf16_bytes("hi")), "String(\"hi\")"},
      {"ntext odd length", B().u8(0x63).u32(0x7FFFFFFE).raw(k_latin1).u8(0), text_pointer(hex("68 00 69")),
       "error: Protocol error: ntext: odd data length 3"},
      {"image", B().u8(0x22).u32(0x7FFFFFFF).u8(0), text_pointer(hex("01 02 03")), "Binary(3 bytes)"},
      {"image NULL", B().u8(0x22).u32(0x7FFFFFFF).u8(0), hex("00"), "Binary(NULL)"},
      // CLR user-defined types (hierarchyid, geometry, ...): their bytes.
      {"udt", udt_type_info(0x0010), hex("03 00 58 5A 01"), "Binary(3 bytes)"},
      {"udt NULL", udt_type_info(0x0010), hex("FF FF"), "Binary(NULL)"},
      {"udt max", udt_type_info(0xFFFF), plp(hex("01 02 03 04 05"), {2, 3}, true), "Binary(5 bytes)"},
      // sql_variant: base type, property bytes, properties, value.
      {"variant int", variant, variant_value(hex("38 00 05 00 00 00")), "I32(5)"},
      {"variant bigint", variant, variant_value(hex("7F 00 FF FF FF FF FF FF FF 7F")), "I64(9223372036854775807)"},
      {"variant bit", variant, variant_value(hex("32 00 01")), "Bit(true)"},
      {"variant float", variant, variant_value(hex("3E 00 00 00 00 00 00 00 04 40")), "F64(2.5)"},
      {"variant money", variant, variant_value(hex("3C 00 FF FF FF 7F FF FF FF FF")), "Numeric(922337203685477.5807)"},
      {"variant decimal(10,3)", variant, variant_value(hex("6A 02 0A 03 00 E2 04 00 00")), "Numeric(-1.250)"},
      {"variant nvarchar", variant, variant_value(B().raw(hex("E7 07")).raw(k_latin1).u16(20).raw(hex("68 00 E9 00"))),
       "String(\"hé\")"},
      {"variant varchar 1251", variant,
       variant_value(B().raw(hex("A7 07")).raw(collation_bytes(0x0419, 0)).u16(10).raw(hex("CF F0"))), "String(\"Пр\")"},
      {"variant varbinary", variant, variant_value(hex("A5 02 08 00 0A 0B")), "Binary(2 bytes)"},
      {"variant uniqueidentifier", variant,
       variant_value(hex("24 00 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF")),
       "Guid(00112233-4455-6677-8899-aabbccddeeff)"},
      {"variant date", variant, variant_value(hex("28 00 01 00 00")), "Date(days: 1)"},
      {"variant datetime2(3)", variant, variant_value(hex("2A 01 03 00 5C 26 05 01 00 00")),
       "DateTime2(date: 1, increments: 86400000, scale: 3)"},
      {"variant NULL", variant, hex("00 00 00 00"), "String(NULL)"},
      {"variant of xml", variant, variant_value(hex("F1 00 3C 00")),
       "error: Protocol error: sql_variant: unsupported base type 241"},
      {"variant properties past its end", variant, variant_value(hex("38 09 05")),
       "error: Protocol error: sql_variant: value too short"},
      {"variant int of the wrong width", variant, variant_value(hex("38 00 05 00")),
       "error: Protocol error: sql_variant: unsupported base type 56"},
      // A 17-byte magnitude beyond 38 digits is refused, never wrapped.
      {"decimal beyond precision 38", hex("6A 11 26 00"), B().u8(17).u8(1).raw(Bytes(16, 0xFF)),
       "error: Protocol error: decimal: value beyond precision 38"},
      {"decimal 38 nines", hex("6A 11 26 00"),
       B().u8(17).u8(1).raw(hex("FF FF FF FF 3F 22 8A 09 7A C4 86 5A A8 4C 3B 4B")),
       "Numeric(99999999999999999999999999999999999999.0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_one(c.type_info, c.value), c.expected) << c.what;
}

TEST(ColumnValues, AllTypesResponseAndTypedNulls) {
  auto got = run_tokens(all_types_response());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1],
            "Row[I32(5) I64(9223372036854775807) I64(3) Bit(true) F64(1.5) Numeric(1.0000) DateTime(days: 0, seconds_fragments: "
            "300) Guid(00112233-4455-6677-8899-aabbccddeeff) Date(days: 1) Time(increments: 432000000000, scale: 7) "
            "DateTime2(date: 1, increments: 432000000000, scale: 7) DateTimeOffset(date: 1, increments: 432000000000, "
            "scale: 7, offset: 120) Numeric(123.45) Binary(3 bytes) String(\"éa\") String(\"hello world\") "
            "Xml(\"<a/>\") String(\"hi\") ]");
  EXPECT_EQ(got[2],
            "Row[I32(NULL) I64(NULL) I64(NULL) Bit(NULL) F64(NULL) Numeric(NULL) DateTime(NULL) Guid(NULL) Date(NULL) "
            "Time(NULL) DateTime2(NULL) DateTimeOffset(NULL) Numeric(NULL) Binary(NULL) String(NULL) String(NULL) "
            "Xml(NULL) String(NULL) ]");
}

TEST(ColumnValues, NbcRowBitmap) {
  // Nine int columns: a two-byte bitmap; 01 01 makes columns 0 and 8 NULL.
  std::vector<ColSpec> cols;
  for (int i = 0; i < 9; ++i) cols.push_back({hex("38"), fmt::format("c{}", i)});
  B r;
  r.raw(colmetadata(cols)).u8(0xD2).raw(hex("01 01"));
  for (int i = 1; i <= 7; ++i) r.u32(static_cast<std::uint32_t>(i));
  auto got = run_tokens(r.raw(done_token(0xFD, 0, 0, 0)));
  EXPECT_EQ(got[1], "Row[I32(NULL) I32(1) I32(2) I32(3) I32(4) I32(5) I32(6) I32(7) I32(NULL) ]");

  // The typed NULLs that differ from the NULLs of a sent length.
  Bytes typed = B().raw(colmetadata({{hex("26 02"), "a"}, {hex("6F 04"), "b"}, {hex("1F"), "c"}, {hex("7A"), "d"},
                                     {hex("6C 05 09 00"), "e"}}))
                    .u8(0xD2).u8(0x1F).raw(done_token(0xFD, 0, 0, 0));
  EXPECT_EQ(run_tokens(typed)[1], "Row[I16(NULL) DateTime(NULL) I32(NULL) Numeric(NULL) Numeric(NULL) ]");
}

TEST(ColumnValues, MetadataForms) {
  struct Case {
    Bytes type_info;
    TypeInfo expected;
  };
  const Collation latin1{0x00D00409, 0x34};
  const std::vector<Case> cases = {
      {B().raw(hex("E7 FF FF")).raw(k_latin1), VarLenContext{VarLenKind::NVarchar, 0xFFFF, latin1}},
      {hex("28"), VarLenContext{VarLenKind::Daten, 3, std::nullopt}},
      {hex("6A 11 26 02"), VarLenSizedPrecision{VarLenKind::Decimaln, 17, 38, 2}},
      {hex("F1 00"), XmlTypeInfo{}},
      {hex("2A 03"), VarLenContext{VarLenKind::Datetime2, 3, std::nullopt}},
  };
  for (const auto& c : cases) {
    SessionState s;
    run_tokens(colmetadata({{c.type_info, "x"}}), {}, &s);
    ASSERT_TRUE(s.last_metadata);
    ASSERT_EQ(s.last_metadata->columns.size(), 1u);
    EXPECT_EQ(s.last_metadata->columns[0].base.ty, c.expected);
  }
  SessionState s;
  run_tokens(hex("81 FF FF"), {}, &s);
  EXPECT_TRUE(s.last_metadata->columns.empty());
  // Every flag bit that a field of the flags word claims decodes, alone and all
  // together; only the two reserved bits are refused.
  for (std::uint16_t flags : {0x0001, 0x0002, 0x0004, 0x0008, 0x0009, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100, 0x0400,
                              0x0800, 0x2000, 0x4000, 0x8000, 0xEDFF}) {
    SessionState fs;
    auto got = run_tokens(colmetadata({{hex("38"), "x", flags}}), {}, &fs);
    ASSERT_TRUE(fs.last_metadata) << flags << ": " << got.back();
    EXPECT_EQ(fs.last_metadata->columns[0].base.flags, flags);
  }
  EXPECT_EQ(ColumnFlag::Updateable, 0x0004);
  EXPECT_EQ(ColumnFlag::Identity, 0x0010);
  EXPECT_EQ(ColumnFlag::Computed, 0x0020);
  EXPECT_EQ(ColumnFlag::FixedLenClrType, 0x0100);
  EXPECT_EQ(ColumnFlag::SparseColumnSet, 0x0400);
  EXPECT_EQ(ColumnFlag::Encrypted, 0x0800);
  // Two XML values of one column share one schema.
  Bytes xml = B().raw(colmetadata({{B().raw(hex("F1 01")).b_varchar("db").b_varchar("dbo").us_varchar("c"), "x"}}))
                  .u8(0xD1).raw(plp(B().utf16("<a/>"), {8}, false))
                  .u8(0xD1).raw(plp(B().utf16("<b/>"), {8}, false))
                  .raw(done_token(0xFD, 0, 0, 0));
  SessionState xs;
  MessageReader reader;
  TokenStream ts(reader, xs);
  reader.feed(xml, true);
  std::vector<std::shared_ptr<const XmlSchema>> schemas;
  for (;;) {
    auto t = ts.next();
    if (!t.is_ready()) break;
    if (auto* row = std::get_if<TokenRow>(&t.value())) schemas.push_back(row->data[0].get<ColumnKind::Xml>()->schema);
  }
  ASSERT_EQ(schemas.size(), 2u);
  ASSERT_TRUE(schemas[0]);
  EXPECT_EQ(schemas[0].get(), schemas[1].get());
  EXPECT_EQ(schemas[0]->collection, "c");
}

}  // namespace
}  // namespace tds_test

// Every collation's code page through the column path: a varchar holding
// every byte 0x80-0xFF that its WHATWG index maps decodes to those characters.
namespace tds_test {
namespace {

TEST(ColumnValues, VarcharInEveryCodePage) {
  std::ifstream in(std::string(OSTRAFEL_SOURCE_DIR) + "/tools/codepages/indexes.json");
  const auto idx = nlohmann::json::parse(in);
  const std::pair<std::uint32_t, const char*> pages[] = {
      {0x041E, "windows-874"},  {0x0405, "windows-1250"}, {0x0419, "windows-1251"}, {0x0409, "windows-1252"},
      {0x0408, "windows-1253"}, {0x041F, "windows-1254"}, {0x040D, "windows-1255"}, {0x0401, "windows-1256"},
      {0x0425, "windows-1257"}, {0x042A, "windows-1258"}};
  for (auto [lcid, name] : pages) {
    Bytes data;
    std::string expected;
    for (unsigned b = 0x80; b <= 0xFF; ++b) {
      const auto& cp = idx.at(name).at(b - 0x80);
      if (cp.is_null()) continue;
      data.push_back(static_cast<std::uint8_t>(b));
      append_utf8(expected, cp.get<std::uint32_t>());
    }
    Bytes type_info = B().raw(hex("A7 40 1F")).u32(lcid).u8(0);
    Bytes value = B().u16(static_cast<std::uint16_t>(data.size())).raw(data);
    EXPECT_EQ(decode_one(type_info, value), fmt::format("String({:?})", expected)) << name;
  }
  // The multi-byte pages by LCID and by SQL sort id.
  struct Case {
    std::uint32_t info;
    std::uint8_t sort_id;
    Bytes bytes;
    const char* text;
  };
  const std::vector<Case> multi = {{0x0411, 0, hex("93 FA 96 7B"), "日本"}, {0, 192, hex("93 FA"), "日"},
                                   {0x0804, 0, hex("D6 D0 CE C4"), "中文"}, {0, 198, hex("D6 D0"), "中"},
                                   {0x0412, 0, hex("C7 D1"), "한"},        {0, 194, hex("C7 D1"), "한"},
                                   {0x0404, 0, hex("A4 A4 A4 E5"), "中文"}, {0, 196, hex("A4 A4"), "中"}};
  for (const auto& c : multi) {
    Bytes type_info = B().raw(hex("A7 40 1F")).u32(c.info).u8(c.sort_id);
    Bytes value = B().u16(static_cast<std::uint16_t>(c.bytes.size())).raw(c.bytes);
    EXPECT_EQ(decode_one(type_info, value), fmt::format("String(\"{}\")", c.text)) << c.info << "/" << int(c.sort_id);
  }
}

}  // namespace
}  // namespace tds_test
