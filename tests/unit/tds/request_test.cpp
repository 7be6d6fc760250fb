// Request payloads: the documentation's SQL batch, sp_executesql calls,
// parameter values and their declared types, and cutting into packets.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "tds/codec/packet.hpp"
#include "tds/codec/rpc_request.hpp"

namespace tds_test {
namespace {

Bytes batch(std::string_view sql, std::uint64_t descriptor = 0) {
  Bytes out;
  EXPECT_TRUE(encode_sql_batch(sql, descriptor, out));
  return out;
}

TEST(Requests, DocumentationSqlBatch) {
  // The documentation's SQL batch request, packet header included. Our
  // ALL_HEADERS always announces one outstanding request (the documentation's
  // example shows 0), so that one field is set to 1 here.
  Bytes doc = hex(
      "01 01 00 5C 00 00 01 00 16 00 00 00 12 00 00 00 02 00 00 00 00 00 00 00 00 01 00 00 00 00 0A 00 "
      "73 00 65 00 6C 00 65 00 63 00 74 00 20 00 27 00 66 00 6F 00 6F 00 27 00 20 00 61 00 73 00 20 00 "
      "27 00 62 00 61 00 72 00 27 00 0A 00 20 00 20 00 20 00 20 00 20 00 20 00 20 00 20 00");
  doc[8 + 18] = 0x01;
  Bytes payload = batch("\nselect 'foo' as 'bar'\n        ", 0x0100000000000000ULL);
  auto packets = encode_message(batch_header(1), payload, 4096);
  ASSERT_TRUE(packets);
  ASSERT_EQ(packets->size(), 1u);
  EXPECT_EQ((*packets)[0], doc);
}

TEST(Requests, SqlBatchAndRpcPayloads) {
  EXPECT_EQ(batch("SELECT 1"), B().raw(hex("16 00 00 00 12 00 00 00 02 00")).u64(0).u32(1).utf16("SELECT 1").b);
  EXPECT_EQ(batch("").size(), 22u);
  EXPECT_EQ(batch("\U0001F600").size(), 26u);
  Bytes bad;
  EXPECT_EQ(encode_sql_batch("\xFF", 0, bad).error().kind(), TdsErrorKind::Utf8);

  Bytes rpc;
  ASSERT_TRUE(encode_rpc_request(sp_executesql("SELECT 1", {}, 0x0807060504030201ULL), rpc));
  Bytes expected = B()
                       .raw(hex("16 00 00 00 12 00 00 00 02 00 01 02 03 04 05 06 07 08 01 00 00 00"))
                       .raw(hex("FF FF 0A 00 00 00"))
                       .u8(4).utf16("stmt").u8(0)
                       .raw(hex("E7 40 1F 00 00 00 00 00")).u16(16).utf16("SELECT 1")
                       .u8(6).utf16("params").u8(0)
                       .raw(hex("E7 40 1F 00 00 00 00 00 00 00"));
  EXPECT_EQ(rpc, expected);

  // A name with a character above U+FFFF counts two units.
  Bytes named;
  ASSERT_TRUE(encode_rpc_param(RpcParam{"@\U0001F600", 0, ColumnData::null<ColumnKind::I32>()}, named));
  EXPECT_EQ(named[0], 3);
  Bytes too_long;
  EXPECT_FALSE(encode_rpc_param(RpcParam{std::string(256, 'a'), 0, ColumnData::null<ColumnKind::I32>()}, too_long));
}

TEST(Requests, ParameterValues) {
  using K = ColumnKind;
  Uuid id;
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<std::uint8_t>(i * 0x11);
  struct Case {
    const char* what;
    ColumnData value;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"NULL", ColumnData::null<K::String>(), hex("1F")},
      {"int", ColumnData::of<K::I32>(1), hex("26 04 04 01 00 00 00")},
      {"tinyint", ColumnData::of<K::U8>(std::uint8_t{7}), hex("26 01 01 07")},
      {"bigint", ColumnData::of<K::I64>(-1), hex("26 08 08 FF FF FF FF FF FF FF FF")},
      {"bit", ColumnData::of<K::Bit>(true), hex("68 01 01 01")},
      {"real", ColumnData::of<K::F32>(1.5f), hex("6D 04 04 00 00 C0 3F")},
      {"nvarchar", ColumnData::of<K::String>(std::string("abc")), hex("E7 40 1F 00 00 00 00 00 06 00 61 00 62 00 63 00")},
      {"guid", ColumnData::of<K::Guid>(id), hex("24 10 10 33 22 11 00 55 44 77 66 88 99 AA BB CC DD EE FF")},
      {"empty varbinary(max)", ColumnData::of<K::Binary>(Bytes(8001, 1)),
       B().raw(hex("A5 FF FF FE FF FF FF FF FF FF FF 41 1F 00 00")).raw(Bytes(8001, 1)).u32(0)},
      {"varbinary", ColumnData::of<K::Binary>(hex("01 02")), hex("A5 40 1F 02 00 01 02")},
      {"numeric 12.5", ColumnData::of<K::Numeric>(*Numeric::create(125, 1)), hex("6C 05 03 01 05 01 7D 00 00 00")},
      {"numeric -1", ColumnData::of<K::Numeric>(*Numeric::create(-1, 0)), hex("6C 05 01 00 05 00 01 00 00 00")},
      {"empty xml", ColumnData::of<K::Xml>(XmlData{"", nullptr}), hex("F1 00 FE FF FF FF FF FF FF FF 00 00 00 00")},
      {"datetime", ColumnData::of<K::DateTime>(DateTime{1, 2}), hex("6F 08 08 01 00 00 00 02 00 00 00")},
      {"smalldatetime", ColumnData::of<K::SmallDateTime>(SmallDateTime{1, 2}), hex("6F 04 04 01 00 02 00")},
      {"date", ColumnData::of<K::Date>(Date{1}), hex("28 03 01 00 00")},
      {"time 12:00", ColumnData::of<K::Time>(Time{432'000'000'000ULL, 7}), hex("29 07 05 00 E0 34 95 64")},
      {"datetime2", ColumnData::of<K::DateTime2>(DateTime2{Date{2}, Time{1, 0}}), hex("2A 00 06 01 00 00 02 00 00")},
      {"datetimeoffset", ColumnData::of<K::DateTimeOffset>(DateTimeOffset{DateTime2{Date{2}, Time{1, 3}}, -60}),
       hex("2B 03 09 01 00 00 00 02 00 00 C4 FF")},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(encode_param_value(c.value, out)) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
  // A string over 4000 UTF-8 bytes takes the PLP form.
  Bytes long_text;
  ASSERT_TRUE(encode_param_value(ColumnData::of<K::String>(std::string(4001, 'a')), long_text));
  EXPECT_EQ(Bytes(long_text.begin(), long_text.begin() + 20),
            hex("E7 FF FF 00 00 00 00 00 FE FF FF FF FF FF FF FF 42 1F 00 00"));
  EXPECT_EQ(long_text.size(), 20u + 8002u + 4u);
  Bytes bad;
  auto e = encode_param_value(ColumnData::of<K::Time>(Time{0, 8}), bad);
  EXPECT_EQ(tds_error_display(e.error()), "Protocol error: timen: invalid scale 8");
}

TEST(Requests, ParameterTypeNames) {
  using K = ColumnKind;
  std::string three_byte_chars;
  for (int i = 0; i < 2000; ++i) three_byte_chars += "\u4E00";
  EXPECT_EQ(param_type_name(ColumnData::of<K::String>(std::string(4000, 'a'))), "nvarchar(4000)");
  EXPECT_EQ(param_type_name(ColumnData::of<K::String>(std::string(4001, 'a'))), "nvarchar(max)");
  EXPECT_EQ(param_type_name(ColumnData::of<K::String>(three_byte_chars)), "nvarchar(max)");
  EXPECT_EQ(param_type_name(ColumnData::null<K::String>()), "nvarchar(4000)");
  EXPECT_EQ(param_type_name(ColumnData::null<K::Binary>()), "varbinary(max)");
  EXPECT_EQ(param_type_name(ColumnData::null<K::Numeric>()), "numeric");
  auto r = sp_executesql("q",
                         {ColumnData::of<K::I32>(1), ColumnData::of<K::String>(std::string("0123456789")),
                          ColumnData::of<K::Numeric>(*Numeric::create(125, 1))},
                         0);
  ASSERT_EQ(r.params.size(), 5u);
  EXPECT_EQ(*r.params[1].value.get<K::String>(), "@P1 int,@P2 nvarchar(4000),@P3 numeric(3,1)");
  EXPECT_EQ(r.params[4].name, "@P3");
}

TEST(Packets, MessagesAreCutByThePacketSize) {
  Bytes payload(10000, 0xAA);
  auto p = encode_message(batch_header(2), payload, 4096);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 3u);
  EXPECT_EQ(Bytes((*p)[0].begin(), (*p)[0].begin() + 8), hex("01 00 10 00 00 00 02 00"));
  EXPECT_EQ(Bytes((*p)[1].begin(), (*p)[1].begin() + 8), hex("01 00 10 00 00 00 02 00"));
  EXPECT_EQ(Bytes((*p)[2].begin(), (*p)[2].begin() + 8), hex("01 01 07 28 00 00 02 00"));
  EXPECT_EQ((*p)[2].size(), 1832u);
  EXPECT_EQ(encode_message(rpc_header(0), Bytes(4088, 1), 4096)->size(), 1u);
  auto two = encode_message(rpc_header(0), Bytes(4089, 1), 4096);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0][1], 0x00);
  EXPECT_EQ((*two)[1][1], 0x01);
  EXPECT_EQ((*two)[1].size(), 9u);
  EXPECT_EQ(encode_message(rpc_header(0), Bytes(15984, 1), 8000)->size(), 2u);
  EXPECT_TRUE(encode_message(rpc_header(0), {}, 4096)->empty());
  EXPECT_FALSE(encode_message(rpc_header(0), Bytes(1, 1), 8));
  PacketIdCounter ids;
  for (int i = 0; i < 255; ++i) ids.take();
  EXPECT_EQ(ids.take(), 255);
  EXPECT_EQ(ids.take(), 0);
  EXPECT_TRUE(check_packet_size(512));
  EXPECT_TRUE(check_packet_size(32767));
  EXPECT_FALSE(check_packet_size(511));
  EXPECT_FALSE(check_packet_size(32768));
}

TEST(Packets, Framing) {
  PacketFramer f;
  f.feed(hex("04 01 00 0A 00 00"));
  f.feed(hex("01"));
  EXPECT_FALSE(*f.decode());  // seven bytes: need more, nothing consumed
  EXPECT_EQ(f.buffered(), 7u);
  f.feed(hex("00 AB CD"));
  auto p = f.decode();
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->payload, hex("AB CD"));
  EXPECT_TRUE((*p)->end_of_message());
  EXPECT_EQ((*p)->header.id, 1);

  PacketFramer big;
  big.feed(Bytes(B().raw(hex("04 00 07 D0 00 00 00 00")).raw(Bytes(92, 0))));
  EXPECT_FALSE(*big.decode());  // announces 2000 with 100 buffered
  EXPECT_EQ(big.buffered(), 100u);

  PacketFramer empty;
  empty.feed(hex("04 01 00 08 00 00 00 00"));
  EXPECT_TRUE((*empty.decode())->payload.empty());
  EXPECT_FALSE(*empty.decode_eof());  // clean end

  struct Bad {
    Bytes bytes;
    const char* error;
  };
  const std::vector<Bad> bad = {
      {hex("04 09 00 08 00 00 00 00"), "Protocol error: header: invalid packet status"},
      {hex("04 02 00 08 00 00 00 00"), "Protocol error: header: invalid packet status"},
      {hex("05 01 00 08 00 00 00 00"), "Protocol error: header: invalid packet type: 5"},
      {hex("13 01 00 08 00 00 00 00"), "Protocol error: header: invalid packet type: 19"},
      {hex("04 01 00 03 00 00 00 00"), "Protocol error: Invalid packet length"},
  };
  for (const auto& b : bad) {
    PacketFramer x;
    x.feed(b.bytes);
    auto r = x.decode();
    ASSERT_FALSE(r);
    EXPECT_EQ(tds_error_display(r.error()), b.error);
  }
  PacketFramer partial;
  partial.feed(hex("04 01 00 0A 00"));
  auto eof = partial.decode_eof();
  ASSERT_FALSE(eof);
  EXPECT_EQ(tds_error_display(eof.error()), "An error occured during the attempt of performing I/O: bytes remaining on stream");

  Bytes hdr(8);
  ASSERT_TRUE(encode_packet_header(prelogin_header(0), hdr));
  EXPECT_EQ(hdr, hex("12 01 00 00 00 00 00 00"));
  Bytes shortdst(7);
  EXPECT_FALSE(encode_packet_header(login_header(1), shortdst));
  EXPECT_FALSE(header_with_length(65536, 0));
  EXPECT_EQ(header_with_length(65535, 3)->length, 65535);
}

}  // namespace
}  // namespace tds_test
