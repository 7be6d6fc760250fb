// PRELOGIN and LOGIN7 bytes, the encryption table, and the names and
// addresses a configuration gives.

#include "tests/support/hex.hpp"
#include "tds/client/config.hpp"
#include "tds/client/login7.hpp"
#include "tds/client/prelogin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ostrafel::tds;
using Bytes = std::vector<std::uint8_t>;

using ostrafel::testing::hex;

std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(Prelogin, ClientMessagesAreByteExact) {
  EXPECT_EQ(client_version(), 0x00030C00u);
  PreloginMessage m = new_prelogin_message();
  m.encryption = EncryptionLevel::Off;
  Bytes out;
  encode_prelogin(m, out);
  EXPECT_EQ(out, hex("0000150006 01001B0001 03001C0004 0400200001 FF 00030C000000 00 00000000 00"));

  m.encryption = EncryptionLevel::Required;
  m.fed_auth_required = true;
  out.clear();
  encode_prelogin(m, out);
  EXPECT_EQ(out, hex("00001A0006 0100200001 0300210004 0400250001 0600260001 FF 00030C000000 03 00000000 00 01"));
  EXPECT_EQ(out.size(), 39u);
}

TEST(Prelogin, AnswersDecodeOrFailAsTheyShould) {
  struct Case {
    const char* name;
    Bytes answer;
    std::string error;  // empty: decodes
  };
  const std::string truncated = "An error occured during the attempt of performing I/O: failed to fill whole buffer";
  // An entry: token, big-endian offset and length.
  const Case cases[] = {
      {"terminator only", hex("FF"), ""},
      {"empty", {}, truncated},
      {"no terminator", hex("0100060001 03"), truncated},
      {"short entry", hex("010006"), truncated},
      {"encryption 4", hex("0100060001 FF 04"), "Protocol error: invalid encryption value: 4"},
      {"token 8", hex("0800060001 FF 00"), "Protocol error: unsupported prelogin token: 8"},
      {"data beyond the end", hex("0100090001 FF 00"), truncated},
      {"thread id of 3 bytes", hex("0300060003 FF 000000"), "Protocol error: invalid THREADID length: 3"},
      {"instance without NUL", hex("0200060003 FF 414243"), truncated},
      {"nonce of 31 bytes", Bytes(hex("0700060020 FF")) , truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes answer = c.answer;
    if (std::string(c.name) == "nonce of 31 bytes") answer.resize(answer.size() + 31, 0x11);
    auto got = decode_prelogin(answer);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << tds_error_display(got.error());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(tds_error_display(got.error()), c.error);
    }
  }

  auto defaults = decode_prelogin(hex("FF"));
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->encryption, EncryptionLevel::NotSupported);
  EXPECT_EQ(defaults->version, 0x00030C00u);

  // A full answer: version, encryption with a zero announced length (still
  // read), an instance name, a thread id, MARS, FEDAUTHREQUIRED and a nonce
  // followed by more bytes than it needs.
  Bytes full = hex("0000240006 0100 2A0000 02002B000C 0300370004 04003B0001 06003C0001 07003D0020 FF");
  ASSERT_EQ(full.size(), 36u);
  Bytes data = hex("10000FA00006 01 4D5353514C53455256455200 0000002A 01 01");
  full.insert(full.end(), data.begin(), data.end());
  for (int i = 0; i < 40; ++i) full.push_back(static_cast<std::uint8_t>(i));
  auto m = decode_prelogin(full);
  ASSERT_TRUE(m) << tds_error_display(m.error());
  EXPECT_EQ(m->version, 0x10000FA0u);
  EXPECT_EQ(m->subbuild, 6);
  EXPECT_EQ(m->encryption, EncryptionLevel::On);
  EXPECT_EQ(m->instance_name, "MSSQLSERVER");
  EXPECT_EQ(m->thread_id, 42u);
  EXPECT_TRUE(m->mars);
  EXPECT_TRUE(m->fed_auth_required);
  ASSERT_TRUE(m->nonce);
  EXPECT_EQ((*m->nonce)[0], 0);
  EXPECT_EQ((*m->nonce)[31], 31);

  auto lone_nul = decode_prelogin(hex("0200060001 FF 00"));
  ASSERT_TRUE(lone_nul);
  EXPECT_FALSE(lone_nul->instance_name);
}

TEST(Prelogin, TraceIdAndAnIllFormedInstanceName) {
  // An instance name with a byte that starts no UTF-8 sequence, then a trace
  // id: an activity id in wire order and a little-endian sequence number.
  Bytes answer = hex("02000B0004 05000F0014 FF 41FF4200");
  for (int i = 0; i < 16; ++i) answer.push_back(static_cast<std::uint8_t>(i));
  const Bytes sequence = hex("01020304");
  answer.insert(answer.end(), sequence.begin(), sequence.end());
  auto m = decode_prelogin(answer);
  ASSERT_TRUE(m) << tds_error_display(m.error());
  EXPECT_EQ(m->instance_name, "A\uFFFDB");
  ASSERT_TRUE(m->trace_id);
  const Bytes activity(m->trace_id->activity_id.begin(), m->trace_id->activity_id.end());
  EXPECT_EQ(activity, hex("03020100 0504 0706 08090A0B0C0D0E0F"));
  EXPECT_EQ(m->trace_id->sequence, 0x04030201u);
}

TEST(Prelogin, EncryptionIsNegotiatedByTheTable) {
  using L = EncryptionLevel;
  const L server_levels[] = {L::Off, L::On, L::NotSupported, L::Required};
  struct Row {
    L client;
    std::optional<L> expected[4];  // by the server's answer; none: refused
  };
  const Row rows[] = {
      {L::Off, {L::Off, L::On, L::On, L::On}},
      {L::On, {std::nullopt, L::On, std::nullopt, L::On}},
      {L::NotSupported, {L::On, L::On, L::NotSupported, L::On}},
      {L::Required, {L::On, L::On, L::On, L::On}},
  };
  for (const auto& row : rows) {
    for (int s = 0; s < 4; ++s) {
      SCOPED_TRACE(std::string(encryption_level_name(row.client)) + "/" + encryption_level_name(server_levels[s]));
      PreloginMessage server;
      server.encryption = server_levels[s];
      auto got = negotiate_encryption(server, row.client);
      if (row.expected[s]) {
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *row.expected[s]);
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(tds_error_display(got.error()), "Protocol error: Server does not allow the requested encryption level.");
      }
    }
  }
}

TEST(Login7, LayoutOfTheMessage) {
  LoginMessage m = new_login_message();
  Bytes minimal;
  encode_login7(m, minimal);
  ASSERT_EQ(minimal.size(), 110u);
  EXPECT_EQ(le32(minimal, 0), 110u);
  EXPECT_EQ(le32(minimal, 4), 0x74000004u);
  EXPECT_EQ(le32(minimal, 8), 4096u);
  EXPECT_EQ(minimal[24], 0x60);
  EXPECT_EQ(minimal[25], 0x03);
  EXPECT_EQ(minimal[26], 0x00);
  EXPECT_EQ(minimal[27], 0x08);
  EXPECT_EQ(le16(minimal, 48), 94);
  EXPECT_EQ(le16(minimal, 50), 8);
  for (std::size_t entry : {52, 56, 60, 64, 68, 78, 82, 86}) {
    EXPECT_EQ(le16(minimal, entry), 110) << entry;
    EXPECT_EQ(le16(minimal, entry + 2), 0) << entry;
  }
  EXPECT_EQ(Bytes(minimal.begin() + 72, minimal.begin() + 78), hex("000000002A00"));

  m.username = "sa";
  m.password = "abc";
  Bytes login;
  encode_login7(m, login);
  ASSERT_EQ(login.size(), 120u);
  EXPECT_EQ(le16(login, 36), 94);
  EXPECT_EQ(le16(login, 38), 0);
  EXPECT_EQ(le16(login, 40), 94);
  EXPECT_EQ(le16(login, 42), 2);
  EXPECT_EQ(le16(login, 44), 98);
  EXPECT_EQ(le16(login, 46), 3);
  EXPECT_EQ(le16(login, 48), 104);
  EXPECT_EQ(le16(login, 50), 8);
  EXPECT_EQ(le16(login, 68), 120);
  // Each byte of the UTF-16 password: nibbles swapped, then XOR 0xA5; the
  // zero high byte of an ASCII letter is sent as 0xA5.
  EXPECT_EQ(Bytes(login.begin() + 98, login.begin() + 104), hex("B3A5 83A5 93A5"));
}

TEST(Login7, AccessTokenGoesIntoTheFedAuthFeature) {
  for (bool with_nonce : {false, true}) {
    SCOPED_TRACE(with_nonce ? "with nonce" : "no nonce");
    LoginMessage m = new_login_message();
    std::array<std::uint8_t, 32> nonce{};
    for (std::size_t i = 0; i < 32; ++i) nonce[i] = static_cast<std::uint8_t>(0xA0 + i);
    m.fed_auth = FedAuthLogin{"tok", with_nonce, with_nonce ? std::optional(nonce) : std::nullopt};
    Bytes out;
    encode_login7(m, out);
    const std::size_t ext = le16(out, 56);
    EXPECT_EQ(ext, 110u);  // after the texts
    EXPECT_EQ(le16(out, 58), 4);
    EXPECT_EQ(le32(out, ext), ext + 4);
    const std::size_t f = ext + 4;
    EXPECT_EQ(out[f], 0x02);
    EXPECT_EQ(le32(out, f + 1), 5u + 6u + (with_nonce ? 32u : 0u));
    EXPECT_EQ(out[f + 5], with_nonce ? 0x03 : 0x02);
    EXPECT_EQ(le32(out, f + 6), 6u);
    EXPECT_EQ(Bytes(out.begin() + static_cast<long>(f + 10), out.begin() + static_cast<long>(f + 16)), hex("74006F006B00"));
    if (with_nonce) EXPECT_EQ(out[f + 16], 0xA0);
    EXPECT_EQ(out.back(), 0xFF);
    EXPECT_EQ(le32(out, 0), out.size());
  }

  LoginMessage m = new_login_message();
  set_readonly_intent(m, true);
  EXPECT_EQ(m.type_flags, 0x20);
  set_readonly_intent(m, false);
  EXPECT_EQ(m.type_flags, 0x00);
  // A character outside the basic plane counts as two code units.
  m.username = "\xF0\x9F\x98\x80";
  Bytes out;
  encode_login7(m, out);
  EXPECT_EQ(le16(out, 42), 2);
}

TEST(Config, AddressesAndTlsNames) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> instance;
    bool trust_all;
    std::string address;
    std::string tls_name;  // "!" + error text for a refusal
    bool is_ip;
  };
  const Case cases[] = {
      {".", std::nullopt, std::nullopt, false, "localhost:1433", "localhost", false},
      {std::nullopt, std::nullopt, "SQLEXPRESS", false, "localhost:1434", "localhost", false},
      {"db.example.com", 14330, "X", false, "db.example.com:14330", "db.example.com", false},
      {"10.0.0.5", 1433, std::nullopt, false, "10.0.0.5:1433", "10.0.0.5", true},
      {"::1", 1433, std::nullopt, false, "::1:1433", "::1", true},
      {"my host", 1433, std::nullopt, false, "my host:1433", "!Error forming TLS connection: invalid dns name", false},
      {"my host", 1433, std::nullopt, true, "my host:1433", "tds-server.invalid", false},
      {"srv\\inst", 1433, std::nullopt, false, "srv\\inst:1433", "!Error forming TLS connection: invalid dns name", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    TdsConfig config;
    config.host = c.host;
    config.port = c.port;
    config.instance_name = c.instance;
    if (c.trust_all) ASSERT_TRUE(config.trust_cert());
    EXPECT_EQ(config_address(config), c.address);
    auto name = tls_server_name(config);
    if (c.tls_name.starts_with('!')) {
      ASSERT_FALSE(name);
      EXPECT_EQ(tds_error_display(name.error()), c.tls_name.substr(1));
    } else {
      ASSERT_TRUE(name);
      EXPECT_EQ(name->name, c.tls_name);
      EXPECT_EQ(name->is_ip, c.is_ip);
    }
  }

  TdsConfig config;
  config.trust_cert_ca("ca.pem");
  auto refused = config.trust_cert();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::holds_alternative<TrustCaFile>(config.trust));

  auto auth = auth_sql_server("", "");
  EXPECT_EQ(std::get<SqlServerLogin>(auth).user, "");

  for (const char* ok : {"a", "db-1.example.com", "x_y.local", "localhost."}) EXPECT_TRUE(is_valid_dns_name(ok)) << ok;
  const std::vector<std::string> bad_names = {"", "-a", "a-", "a..b", "1.2.3.4", "a b", std::string(64, 'a')};
  for (const std::string& bad : bad_names) EXPECT_FALSE(is_valid_dns_name(bad)) << bad;
}

}  // namespace
