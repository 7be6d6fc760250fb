// Fuzzes the packet layer and the other byte-level decoders: the framing of a
// transport byte stream into packets (fed in uneven pieces, then ended),
// header decoding, ENVCHANGE values and the code pages.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tds/codec/codepage.hpp"
#include "tds/codec/packet.hpp"
#include "tds/codec/token.hpp"

using namespace ostrafel::tds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t piece = 1 + data[0] % 97;
  std::span<const std::uint8_t> bytes(data + 1, size - 1);

  PacketFramer framer;
  std::size_t at = 0;
  bool failed = false;
  while (at < bytes.size() && !failed) {
    std::size_t n = std::min(piece, bytes.size() - at);
    framer.feed(bytes.subspan(at, n));
    at += n;
    for (;;) {
      auto p = framer.decode();
      if (!p) {
        failed = true;
        break;
      }
      if (!*p) break;
      if ((*p)->payload.size() + 8 != (*p)->header.length) __builtin_trap();
    }
  }
  if (!failed) {
    while (true) {
      auto p = framer.decode_eof();
      if (!p || !*p) break;
    }
  }

  if (bytes.size() >= 8) (void)decode_packet_header(bytes);
  if (auto e = parse_env_change(bytes)) (void)env_change_text(*e);

  const auto enc = static_cast<Encoding>(data[0] % 15);
  std::string text;
  if (decode_text(enc, bytes, text)) {
    // Whatever decodes must encode back to bytes that decode to the same text
    // (not always the same bytes: several byte forms may share a character).
    std::vector<std::uint8_t> back;
    if (auto r = encode_text(enc, text, back)) {
      std::string again;
      if (!decode_text(enc, back, again) || again != text) __builtin_trap();
    }
  }
  return 0;
}
