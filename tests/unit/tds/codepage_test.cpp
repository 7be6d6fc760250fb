// The code pages against the WHATWG index data they were generated from
// (tools/codepages/indexes.json): every pointer decodes to its index code
// point, and the encoders give back the bytes the Encoding Standard's
// encoders produce. Plus the bytes where other converters on this machine
// differ from WHATWG, and the collation -> encoding table.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tds/codec/codepage.hpp"
#include "tds/codec/collation.hpp"
#include "tds/codec/utf16.hpp"

namespace {

using namespace ostrafel::tds;
using Bytes = std::vector<std::uint8_t>;

const nlohmann::json& indexes() {
  static const nlohmann::json j = [] {
    std::ifstream in(std::string(OSTRAFEL_SOURCE_DIR) + "/tools/codepages/indexes.json");
    return nlohmann::json::parse(in);
  }();
  return j;
}

std::string utf8_of(std::uint32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

std::expected<std::string, TdsError> decode(Encoding e, const Bytes& b) {
  std::string s;
  if (auto r = decode_text(e, b, s); !r) return std::unexpected(r.error());
  return s;
}

TEST(CodePages, SingleByteTablesMatchTheIndexes) {
  const std::pair<Encoding, const char*> pages[] = {
      {Encoding::Windows874, "windows-874"},   {Encoding::Windows1250, "windows-1250"},
      {Encoding::Windows1251, "windows-1251"}, {Encoding::Windows1252, "windows-1252"},
      {Encoding::Windows1253, "windows-1253"}, {Encoding::Windows1254, "windows-1254"},
      {Encoding::Windows1255, "windows-1255"}, {Encoding::Windows1256, "windows-1256"},
      {Encoding::Windows1257, "windows-1257"}, {Encoding::Windows1258, "windows-1258"}};
  for (auto [enc, name] : pages) {
    const auto& idx = indexes().at(name);
    for (unsigned b = 0; b < 256; ++b) {
      auto got = decode(enc, Bytes{static_cast<std::uint8_t>(b)});
      if (b < 0x80) {
        ASSERT_EQ(got.value(), std::string(1, static_cast<char>(b)));
        continue;
      }
      const auto& cp = idx.at(b - 0x80);
      if (cp.is_null()) {
        EXPECT_FALSE(got.has_value()) << name << " byte " << b;
      } else {
        ASSERT_TRUE(got.has_value()) << name << " byte " << b;
        EXPECT_EQ(*got, utf8_of(cp.get<std::uint32_t>())) << name << " byte " << b;
        Bytes back;
        ASSERT_TRUE(encode_text(enc, *got, back));
        // The encoder takes the first byte of a code point, so duplicates are allowed to differ.
        EXPECT_EQ(decode(enc, back).value(), *got);
      }
    }
  }
}

// Bytes of a pointer, as the Encoding Standard's encoders write them.
Bytes shift_jis_bytes(unsigned p) {
  unsigned lead = p / 188, trail = p % 188;
  return {static_cast<std::uint8_t>(lead + (lead < 0x1F ? 0x81 : 0xC1)),
          static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}
Bytes euc_kr_bytes(unsigned p) { return {static_cast<std::uint8_t>(p / 190 + 0x81), static_cast<std::uint8_t>(p % 190 + 0x41)}; }
Bytes gb_bytes(unsigned p) {
  unsigned trail = p % 190;
  return {static_cast<std::uint8_t>(p / 190 + 0x81), static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}
Bytes big5_bytes(unsigned p) {
  unsigned trail = p % 157;
  return {static_cast<std::uint8_t>(p / 157 + 0x81), static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x62))};
}

TEST(CodePages, DoubleByteTablesMatchTheIndexes) {
  struct Page {
    Encoding enc;
    const char* index;
    Bytes (*bytes)(unsigned);
  };
  const Page pages[] = {{Encoding::ShiftJis, "jis0208", shift_jis_bytes},
                        {Encoding::EucKr, "euc-kr", euc_kr_bytes},
                        {Encoding::Gb18030, "gb18030", gb_bytes},
                        {Encoding::Big5, "big5", big5_bytes}};
  for (const auto& page : pages) {
    const auto& idx = indexes().at(page.index);
    std::size_t checked = 0;
    for (unsigned p = 0; p < idx.size(); ++p) {
      if (page.enc == Encoding::ShiftJis && p >= 8836 && p <= 10715) continue;  // user-defined area
      if (page.enc == Encoding::Big5 && (p == 1133 || p == 1135 || p == 1164 || p == 1166)) continue;
      Bytes b = page.bytes(p);
      auto got = decode(page.enc, b);
      if (idx[p].is_null()) {
        EXPECT_FALSE(got.has_value()) << page.index << " pointer " << p;
        continue;
      }
      ASSERT_TRUE(got.has_value()) << page.index << " pointer " << p;
      ASSERT_EQ(*got, utf8_of(idx[p].get<std::uint32_t>())) << page.index << " pointer " << p;
      ++checked;
    }
    EXPECT_GT(checked, 7000u) << page.index;
  }
}

TEST(CodePages, EncodersFollowTheStandard) {
  // Encoding every index code point gives bytes that decode to it; the
  // pointers the standard says to prefer are the ones chosen.
  for (const char* name : {"jis0208", "euc-kr", "gb18030", "big5"}) {
    Encoding enc = std::string(name) == "jis0208" ? Encoding::ShiftJis
                   : std::string(name) == "euc-kr" ? Encoding::EucKr
                   : std::string(name) == "gb18030" ? Encoding::Gb18030
                                                    : Encoding::Big5;
    const auto& idx = indexes().at(name);
    for (unsigned p = 0; p < idx.size(); ++p) {
      if (idx[p].is_null()) continue;
      std::string text = utf8_of(idx[p].get<std::uint32_t>());
      Bytes out;
      if (!encode_text(enc, text, out)) continue;  // e.g. Big5 HKSCS-only characters
      ASSERT_EQ(decode(enc, out).value(), text) << name << " pointer " << p;
    }
  }
  Bytes out;
  ASSERT_TRUE(encode_text(Encoding::Big5, "\u2550", out));
  EXPECT_EQ(out, (Bytes{0xF9, 0xF9}));  // the last pointer for U+2550
  out.clear();
  ASSERT_TRUE(encode_text(Encoding::ShiftJis, "\u00A5\u203E\uFF61", out));
  EXPECT_EQ(out, (Bytes{0x5C, 0x7E, 0xA1}));
  out.clear();
  ASSERT_TRUE(encode_text(Encoding::Gb18030, "\U0001F600", out));
  EXPECT_EQ(out, (Bytes{0x94, 0x39, 0xFC, 0x36}));
  out.clear();
  EXPECT_EQ(tds_error_display(encode_text(Encoding::Windows1252, "\u4E00", out).error()),
            "Encoding error: unrepresentable character");
  EXPECT_FALSE(encode_text(Encoding::Gb18030, "\uE5E5", out));
}

TEST(CodePages, BytesWhereOtherConvertersDiffer) {
  struct Case {
    Encoding enc;
    Bytes bytes;
    const char* expected;  // UTF-8, or nullptr for "invalid sequence"
  };
  const std::vector<Case> cases = {
      {Encoding::Windows1255, {0xCA}, "\u05BA"},
      {Encoding::Big5, {0x87, 0x40}, "\u43F0"},
      {Encoding::ShiftJis, {0x80}, "\u0080"},
      {Encoding::ShiftJis, {0xA0}, nullptr},
      {Encoding::ShiftJis, {0xF0, 0x40}, "\uE000"},
      {Encoding::Big5, {0x88, 0x62}, "\u00CA\u0304"},
      {Encoding::Gb18030, {0x80}, "\u20AC"},
      {Encoding::Gb18030, {0xFF}, nullptr},
      {Encoding::Gb18030, {0x84, 0x31, 0xA4, 0x39}, "\uFFFF"},
      {Encoding::Gb18030, {0x84, 0x31, 0xA5, 0x30}, nullptr},
      {Encoding::Gb18030, {0xE3, 0x32, 0x9A, 0x35}, "\U0010FFFF"},
      {Encoding::Windows874, {0xDB}, nullptr},
      {Encoding::Windows1252, {0x81}, "\u0081"},
      {Encoding::EucKr, {0xB0}, nullptr},
      {Encoding::Utf16le, {0x41, 0x00, 0x42}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = decode(c.enc, c.bytes);
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << encoding_name(c.enc);
      EXPECT_EQ(*got, c.expected) << encoding_name(c.enc);
    } else {
      ASSERT_FALSE(got.has_value()) << encoding_name(c.enc);
      EXPECT_EQ(tds_error_display(got.error()), "Encoding error: invalid sequence");
    }
  }
}

TEST(Collations, SelectTheirEncoding) {
  struct Case {
    std::uint32_t info;
    std::uint8_t sort_id;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0x0409, 0, "windows-1252"},   {0x0409, 52, "windows-1252"},  {0x0411, 0, "Shift_JIS"},
      {0x0411, 52, "windows-1252"},  {0x00D00409, 0, "windows-1252"}, {0x0439, 0, "UTF-16LE"},
      {0x0405, 0, "windows-1250"},   {0x0419, 0, "windows-1251"},   {0x0408, 0, "windows-1253"},
      {0x041F, 0, "windows-1254"},   {0x040D, 0, "windows-1255"},   {0x0401, 0, "windows-1256"},
      {0x0425, 0, "windows-1257"},   {0x042A, 0, "windows-1258"},   {0x041E, 0, "windows-874"},
      {0x0804, 0, "gb18030"},        {0x0412, 0, "EUC-KR"},         {0x0C04, 0, "Big5"},
      {0, 80, "windows-1250"},       {0, 124, "windows-1253"},      {0, 200, "Shift_JIS"},
      {0, 203, "gb18030"},           {0, 206, "windows-874"},       {0, 217, "windows-1252"},
  };
  for (const auto& c : cases) {
    auto e = collation_encoding(Collation{c.info, c.sort_id});
    ASSERT_TRUE(e.has_value()) << c.info << "/" << int(c.sort_id);
    EXPECT_STREQ(encoding_name(*e), c.expected);
  }
  EXPECT_EQ(tds_error_display(collation_encoding(Collation{0x0409, 1}).error()),
            "Encoding error: encoding: unspported encoding (LCID: 0x409, sort ID: 1)");
  EXPECT_EQ(tds_error_display(collation_encoding(Collation{0, 0}).error()),
            "Encoding error: encoding: unspported encoding (LCID: 0x0, sort ID: 0)");
}

}  // namespace
