/*
 * Builds a LOGIN7 message in a buffer of its own: a zeroed 94-byte head with numbers and an
 * offset/length table, then the data the table points to. Each entry is filled in as its data is
 * appended, so the buffer's size at that moment is the entry's offset. The optional access token
 * block comes after the other data, the total length is written last, and the result is then
 * appended to the caller's vector.
 */
#include "tds/client/login7.hpp"

#include <string_view>

#include "tds/codec/utf16.hpp"

namespace ostrafel::tds {
namespace {

constexpr std::size_t k_fixed_part = 36;
constexpr std::size_t k_variable_start = 94;
constexpr std::uint8_t k_feature_fedauth = 0x02;
constexpr std::uint8_t k_fedauth_library_security_token = 0x01;
constexpr std::uint8_t k_feature_terminator = 0xFF;

// Overwrites bytes that must already exist; this and put_le32_at never grow the buffer. The append
// functions are for data past its end.
void put_le16_at(std::vector<std::uint8_t>& buf, std::size_t at, std::uint16_t v) {
  buf[at] = static_cast<std::uint8_t>(v);
  buf[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put_le32_at(std::vector<std::uint8_t>& buf, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
void append_le32(std::vector<std::uint8_t>& buf, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) buf.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// UTF-16LE of a UTF-8 text; an ill-formed byte becomes U+FFFD.
void append_utf16_lossy(std::string_view text, std::vector<std::uint8_t>& out) {
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t before = i;
    std::int32_t cp = next_utf8_scalar(text, i);
    if (cp < 0) {
      cp = 0xFFFD;
      // Steps over just one byte and tries again from the next, which also keeps the loop moving.
      // The bytes C3 28 give U+FFFD and then "(".
      i = before + 1;
    }
    // Code points past U+FFFF need a surrogate pair: U+1F600 leaves v = 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      const std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(static_cast<std::uint32_t>(cp));
    }
  }
}

}  // namespace

void set_readonly_intent(LoginMessage& m, bool readonly) {
  if (readonly) {
    m.type_flags = static_cast<std::uint8_t>(m.type_flags | k_type_flags_readonly_intent);
  } else {
    // Keeps bits 0x01 and 0x10 and clears the rest, the read-only bit among them: 0x31 becomes
    // 0x11.
    m.type_flags = static_cast<std::uint8_t>(m.type_flags & 0x11);
  }
}

void encode_login7(const LoginMessage& m, std::vector<std::uint8_t>& out) {
  // The head is allocated in full first, so that the fixed positions below can be written and the
  // first data lands at offset 94.
  std::vector<std::uint8_t> buf(k_variable_start, 0);
  buf.reserve(512);
  put_le32_at(buf, 4, m.tds_version);
  put_le32_at(buf, 8, m.packet_size);
  put_le32_at(buf, 12, m.client_prog_version);
  put_le32_at(buf, 16, m.client_pid);
  put_le32_at(buf, 20, m.connection_id);
  buf[24] = m.option_flags_1;
  buf[25] = m.option_flags_2;
  buf[26] = m.type_flags;
  buf[27] = m.option_flags_3;
  put_le32_at(buf, 28, static_cast<std::uint32_t>(m.client_timezone));
  put_le32_at(buf, 32, m.client_lcid);
  static_assert(k_fixed_part == 36);

  // One offset/length entry per text, in table order; data appended at D.
  auto text_entry = [&buf](std::size_t entry, std::string_view text, bool scramble) {
    const std::size_t start = buf.size();
    append_utf16_lossy(text, buf);
    if (scramble) {
      for (std::size_t i = start; i < buf.size(); ++i) {
        const std::uint8_t b = buf[i];
        // Swaps the two halves of the byte, then XORs: "a" is 61 00 in UTF-16LE and becomes B3 A5.
        // The loop begins at start, so texts added earlier stay as they are.
        buf[i] = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
      }
    }
    put_le16_at(buf, entry, static_cast<std::uint16_t>(start));
    // The length counts UTF-16 units, not bytes. With an empty hostname, user "sa" gets offset 94
    // and length 2, and the password starts at 98.
    put_le16_at(buf, entry + 2, static_cast<std::uint16_t>(((buf.size() - start) % 65536) / 2));
  };
  auto empty_entry = [&buf](std::size_t entry) {
    put_le16_at(buf, entry, static_cast<std::uint16_t>(buf.size()));
    put_le16_at(buf, entry + 2, 0);
  };

  text_entry(36, m.hostname, false);
  text_entry(40, m.username, false);
  text_entry(44, m.password, true);
  text_entry(48, m.app_name, false);
  text_entry(52, m.server_name, false);
  empty_entry(56);  // extension: rewritten below for an access token
  empty_entry(60);  // client interface name
  empty_entry(64);  // language
  text_entry(68, m.db_name, false);
  static constexpr std::uint8_t client_id[6] = {0x00, 0x00, 0x00, 0x00, 0x2A, 0x00};
  std::copy(std::begin(client_id), std::end(client_id), buf.begin() + 72);
  if (m.integrated_security) {
    const std::size_t start = buf.size();
    buf.insert(buf.end(), m.integrated_security->begin(), m.integrated_security->end());
    put_le16_at(buf, 78, static_cast<std::uint16_t>(start));
    // Unlike the texts, this length is in bytes.
    put_le16_at(buf, 80, static_cast<std::uint16_t>(m.integrated_security->size()));
  } else {
    empty_entry(78);
  }
  empty_entry(82);  // attach-database file
  empty_entry(86);  // change password
  put_le32_at(buf, 90, 0);

  if (m.fed_auth) {
    // The entry does not point at the feature block itself but at four bytes that hold the block's
    // offset. With d = 200 the entry says 200 and 4, bytes 200 to 203 hold 204, and the block
    // starts at 204.
    const std::size_t d = buf.size();
    put_le16_at(buf, 56, static_cast<std::uint16_t>(d));
    put_le16_at(buf, 58, 4);
    append_le32(buf, static_cast<std::uint32_t>(d + 4));
    std::vector<std::uint8_t> token;
    append_utf16_lossy(m.fed_auth->token, token);
    // Counts what follows this field: the options byte, the token's length field, the token and
    // the nonce. A three-letter token takes 6 bytes and gives 11, or 43 with a nonce.
    const std::uint32_t data_len =
        static_cast<std::uint32_t>(1 + 4 + token.size() + (m.fed_auth->nonce ? 32 : 0));
    buf.push_back(k_feature_fedauth);
    append_le32(buf, data_len);
    // The lowest bit is the echo, the library number sits above it: 0x02 without echo, 0x03 with
    // it.
    buf.push_back(static_cast<std::uint8_t>((k_fedauth_library_security_token << 1) | (m.fed_auth->echo ? 1 : 0)));
    append_le32(buf, static_cast<std::uint32_t>(token.size()));
    buf.insert(buf.end(), token.begin(), token.end());
    if (m.fed_auth->nonce) buf.insert(buf.end(), m.fed_auth->nonce->begin(), m.fed_auth->nonce->end());
    buf.push_back(k_feature_terminator);
  }

  // Known only now that all data is in; it includes these four bytes. Offsets count from the start
  // of buf, so anything already in out does not shift them.
  put_le32_at(buf, 0, static_cast<std::uint32_t>(buf.size()));
  out.insert(out.end(), buf.begin(), buf.end());
}

}  // namespace ostrafel::tds
