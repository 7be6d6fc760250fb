#include "tds/codec/codepage.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "tds/codec/utf16.hpp"
#include "tds/codepages/tables.hpp"

namespace ostrafel::tds {

namespace cp = codepages;

namespace {

TdsError invalid_sequence() { return TdsError::encoding("invalid sequence"); }
TdsError unrepresentable() { return TdsError::encoding("unrepresentable character"); }

int single_byte_index(Encoding e) {
  switch (e) {
    case Encoding::Windows874: return 0;
    case Encoding::Windows1250: return 1;
    case Encoding::Windows1251: return 2;
    case Encoding::Windows1252: return 3;
    case Encoding::Windows1253: return 4;
    case Encoding::Windows1254: return 5;
    case Encoding::Windows1255: return 6;
    case Encoding::Windows1256: return 7;
    case Encoding::Windows1257: return 8;
    case Encoding::Windows1258: return 9;
    default: return -1;
  }
}

std::uint32_t lookup(std::span<const std::uint16_t> t, std::size_t pointer) {
  return pointer < t.size() ? t[pointer] : 0;
}
std::uint32_t lookup(std::span<const std::uint32_t> t, std::size_t pointer) {
  return pointer < t.size() ? t[pointer] : 0;
}

// The gb18030 ranges table holds (pointer, code point) pairs, both ascending.
// The index of the last pair whose pointer (field 0) or code point (field 1)
// is at most v.
std::size_t gb18030_range_at(std::uint32_t v, std::size_t field) {
  const auto& r = cp::k_gb18030_ranges;
  std::size_t lo = 0, hi = r.size() / 2;
  while (hi - lo > 1) {
    const std::size_t mid = (lo + hi) / 2;
    if (r[2 * mid + field] <= v) lo = mid; else hi = mid;
  }
  return 2 * lo;
}

// index gb18030 ranges code point
std::uint32_t gb18030_range_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  if (pointer == 7457) return 0xE7C7;
  const std::size_t at = gb18030_range_at(pointer, 0);
  return cp::k_gb18030_ranges[at + 1] + pointer - cp::k_gb18030_ranges[at];
}

// Appends the character a table gave; false for 0, the table's hole.
bool append_char(std::string& out, std::uint32_t c) {
  if (c == 0) return false;
  append_utf8(out, c);
  return true;
}

// The frame of every code page: a byte below 0x80 stands for itself; from any
// other byte, `character` reads the rest of its sequence from b at i
// (advancing i) and appends the character, or returns false where the
// sequence is invalid.
template <class Character>
std::expected<void, TdsError> decode_bytes(std::span<const std::uint8_t> b, std::string& out, Character character) {
  for (std::size_t i = 0; i < b.size();) {
    const std::uint8_t lead = b[i++];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
    } else if (!character(lead, i)) {
      return std::unexpected(invalid_sequence());
    }
  }
  return {};
}

std::expected<void, TdsError> decode_single(int index, std::span<const std::uint8_t> b, std::string& out) {
  const std::uint16_t* table = cp::single_byte_table(index);
  out.reserve(out.size() + b.size());
  return decode_bytes(b, out, [&](std::uint8_t byte, std::size_t&) { return append_char(out, table[byte - 0x80]); });
}

std::expected<void, TdsError> decode_shift_jis(std::span<const std::uint8_t> b, std::string& out) {
  return decode_bytes(b, out, [&](std::uint8_t lead, std::size_t& i) {
    if (lead == 0x80) return append_char(out, lead);
    if (lead >= 0xA1 && lead <= 0xDF) return append_char(out, 0xFF61u + lead - 0xA1u);
    if (!((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) || i >= b.size()) return false;
    const std::uint8_t t = b[i++];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC))) return false;
    const unsigned lead_offset = lead < 0xA0 ? 0x81 : 0xC1;
    const unsigned offset = t < 0x7F ? 0x40 : 0x41;
    const std::size_t pointer = (lead - lead_offset) * 188 + t - offset;
    if (pointer >= 8836 && pointer <= 10715) return append_char(out, 0xE000 - 8836 + static_cast<std::uint32_t>(pointer));
    return append_char(out, lookup(cp::k_jis0208, pointer));
  });
}

std::expected<void, TdsError> decode_euc_kr(std::span<const std::uint8_t> b, std::string& out) {
  return decode_bytes(b, out, [&](std::uint8_t lead, std::size_t& i) {
    if (lead < 0x81 || lead > 0xFE || i >= b.size()) return false;
    const std::uint8_t t = b[i++];
    if (t < 0x41 || t > 0xFE) return false;
    return append_char(out, lookup(cp::k_euc_kr, (lead - 0x81u) * 190u + (t - 0x41u)));
  });
}

std::expected<void, TdsError> decode_big5(std::span<const std::uint8_t> b, std::string& out) {
  return decode_bytes(b, out, [&](std::uint8_t lead, std::size_t& i) {
    if (lead < 0x81 || lead > 0xFE || i >= b.size()) return false;
    const std::uint8_t t = b[i++];
    if (!((t >= 0x40 && t <= 0x7E) || (t >= 0xA1 && t <= 0xFE))) return false;
    const unsigned offset = t < 0x7F ? 0x40 : 0x62;
    const std::size_t pointer = (lead - 0x81u) * 157u + (t - offset);
    // Four pointers stand for a letter and a combining mark.
    const auto pair = [&](std::uint32_t letter, std::uint32_t mark) {
      append_utf8(out, letter);
      append_utf8(out, mark);
      return true;
    };
    switch (pointer) {
      case 1133: return pair(0x00CA, 0x0304);
      case 1135: return pair(0x00CA, 0x030C);
      case 1164: return pair(0x00EA, 0x0304);
      case 1166: return pair(0x00EA, 0x030C);
      default: return append_char(out, lookup(cp::k_big5, pointer));
    }
  });
}

std::expected<void, TdsError> decode_gb18030(std::span<const std::uint8_t> b, std::string& out) {
  return decode_bytes(b, out, [&](std::uint8_t first, std::size_t& i) {
    if (first == 0x80) return append_char(out, 0x20AC);
    if (first == 0xFF || i >= b.size()) return false;
    const std::uint8_t second = b[i++];
    if (second >= 0x30 && second <= 0x39) {
      if (i + 2 > b.size()) return false;
      const std::uint8_t third = b[i++];
      const std::uint8_t fourth = b[i++];
      if (third < 0x81 || third > 0xFE || fourth < 0x30 || fourth > 0x39) return false;
      const std::uint32_t pointer = ((first - 0x81u) * (10 * 126 * 10)) + ((second - 0x30u) * (10 * 126)) +
                                    ((third - 0x81u) * 10) + fourth - 0x30u;
      return append_char(out, gb18030_range_code_point(pointer));
    }
    if (!((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE))) return false;
    const unsigned offset = second < 0x7F ? 0x40 : 0x41;
    return append_char(out, lookup(cp::k_gb18030, (first - 0x81u) * 190u + (second - offset)));
  });
}

// ---- encoding: reverse maps built once from the decoding tables ------------

struct Reverse {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> map;  // code point -> pointer, sorted

  std::optional<std::uint32_t> find(std::uint32_t c) const {
    auto it = std::lower_bound(map.begin(), map.end(), std::pair<std::uint32_t, std::uint32_t>{c, 0},
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it == map.end() || it->first != c) return std::nullopt;
    return it->second;
  }
};

template <class T>
Reverse build_reverse(std::span<const T> table, std::uint32_t skip_from, std::uint32_t skip_to, bool last_for_some) {
  Reverse r;
  r.map.reserve(table.size());
  for (std::uint32_t p = 0; p < table.size(); ++p) {
    if (table[p] == 0 || (p >= skip_from && p <= skip_to)) continue;
    r.map.emplace_back(table[p], p);
  }
  // Stable sort keeps pointers ascending within one code point.
  std::stable_sort(r.map.begin(), r.map.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::uint32_t, std::uint32_t>> unique;
  unique.reserve(r.map.size());
  for (std::size_t i = 0; i < r.map.size(); ++i) {
    if (!unique.empty() && unique.back().first == r.map[i].first) {
      std::uint32_t c = r.map[i].first;
      bool last = last_for_some && (c == 0x2550 || c == 0x255E || c == 0x2561 || c == 0x256A || c == 0x5341 || c == 0x5345);
      if (last) unique.back().second = r.map[i].second;
      continue;
    }
    unique.push_back(r.map[i]);
  }
  r.map = std::move(unique);
  return r;
}

const Reverse& reverse_for(Encoding e) {
  static std::once_flag once[16];
  static Reverse maps[16];
  auto idx = static_cast<std::size_t>(e);
  std::call_once(once[idx], [&] {
    int single = single_byte_index(e);
    if (single >= 0) {
      maps[idx] = build_reverse(std::span<const std::uint16_t>(cp::single_byte_table(single), 128), 1, 0, false);
    } else if (e == Encoding::ShiftJis) {
      maps[idx] = build_reverse(cp::k_jis0208, 8272, 8835, false);
    } else if (e == Encoding::EucKr) {
      maps[idx] = build_reverse(cp::k_euc_kr, 1, 0, false);
    } else if (e == Encoding::Gb18030) {
      maps[idx] = build_reverse(cp::k_gb18030, 1, 0, false);
    } else if (e == Encoding::Big5) {
      // Pointers below (0xA1 - 0x81) * 157 are never produced by the encoder.
      maps[idx] = build_reverse(cp::k_big5, 0, (0xA1 - 0x81) * 157 - 1, true);
    }
  });
  return maps[idx];
}

std::uint32_t gb18030_range_pointer(std::uint32_t c) {
  if (c == 0xE7C7) return 7457;
  const std::size_t at = gb18030_range_at(c, 1);
  return cp::k_gb18030_ranges[at] + c - cp::k_gb18030_ranges[at + 1];
}

std::expected<void, TdsError> encode_one(Encoding e, std::uint32_t c, std::vector<std::uint8_t>& out) {
  if (c < 0x80) {
    out.push_back(static_cast<std::uint8_t>(c));
    return {};
  }
  if (single_byte_index(e) >= 0) {
    auto p = reverse_for(e).find(c);
    if (!p) return std::unexpected(unrepresentable());
    out.push_back(static_cast<std::uint8_t>(*p + 0x80));
    return {};
  }
  switch (e) {
    case Encoding::ShiftJis: {
      if (c == 0x80) { out.push_back(0x80); return {}; }
      if (c == 0xA5) { out.push_back(0x5C); return {}; }
      if (c == 0x203E) { out.push_back(0x7E); return {}; }
      if (c >= 0xFF61 && c <= 0xFF9F) { out.push_back(static_cast<std::uint8_t>(c - 0xFF61 + 0xA1)); return {}; }
      if (c == 0x2212) c = 0xFF0D;
      auto p = reverse_for(e).find(c);
      if (!p) return std::unexpected(unrepresentable());
      std::uint32_t lead = *p / 188, trail = *p % 188;
      out.push_back(static_cast<std::uint8_t>(lead + (lead < 0x1F ? 0x81 : 0xC1)));
      out.push_back(static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41)));
      return {};
    }
    case Encoding::EucKr: {
      auto p = reverse_for(e).find(c);
      if (!p) return std::unexpected(unrepresentable());
      out.push_back(static_cast<std::uint8_t>(*p / 190 + 0x81));
      out.push_back(static_cast<std::uint8_t>(*p % 190 + 0x41));
      return {};
    }
    case Encoding::Big5: {
      auto p = reverse_for(e).find(c);
      if (!p) return std::unexpected(unrepresentable());
      std::uint32_t trail = *p % 157;
      out.push_back(static_cast<std::uint8_t>(*p / 157 + 0x81));
      out.push_back(static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x62)));
      return {};
    }
    case Encoding::Gb18030: {
      if (c == 0xE5E5) return std::unexpected(unrepresentable());
      if (auto p = reverse_for(e).find(c)) {
        std::uint32_t trail = *p % 190;
        out.push_back(static_cast<std::uint8_t>(*p / 190 + 0x81));
        out.push_back(static_cast<std::uint8_t>(trail + (trail < 0x3F ? 0x40 : 0x41)));
        return {};
      }
      std::uint32_t p = gb18030_range_pointer(c);
      out.push_back(static_cast<std::uint8_t>(p / 12600 + 0x81));
      p %= 12600;
      out.push_back(static_cast<std::uint8_t>(p / 1260 + 0x30));
      p %= 1260;
      out.push_back(static_cast<std::uint8_t>(p / 10 + 0x81));
      out.push_back(static_cast<std::uint8_t>(p % 10 + 0x30));
      return {};
    }
    default: return std::unexpected(unrepresentable());
  }
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (next_utf8_scalar(text, i) < 0) return false;
  }
  return true;
}

}  // namespace

std::expected<void, TdsError> decode_text(Encoding enc, std::span<const std::uint8_t> bytes, std::string& out) {
  if (int single = single_byte_index(enc); single >= 0) return decode_single(single, bytes, out);
  switch (enc) {
    case Encoding::ShiftJis: return decode_shift_jis(bytes, out);
    case Encoding::EucKr: return decode_euc_kr(bytes, out);
    case Encoding::Big5: return decode_big5(bytes, out);
    case Encoding::Gb18030: return decode_gb18030(bytes, out);
    case Encoding::Utf16le:
      if (bytes.size() % 2 != 0 || !utf16le_to_utf8(bytes, out)) return std::unexpected(invalid_sequence());
      return {};
    case Encoding::Utf8: {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!valid_utf8(text)) return std::unexpected(invalid_sequence());
      out.append(text);
      return {};
    }
    default: return std::unexpected(invalid_sequence());
  }
}

void decode_text_lossy(Encoding enc, std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  if (decode_text(enc, bytes, out)) return;
  out.resize(start);
  if (enc == Encoding::Utf8) return utf8_lossy(bytes, out);
  if (enc == Encoding::Utf16le) {
    utf16le_to_utf8_lossy(bytes.first(bytes.size() & ~std::size_t{1}), out);
    if (bytes.size() % 2 != 0) append_utf8(out, 0xFFFD);
    return;
  }
  // The shortest sequence from each position that decodes (no character of
  // these encodings is longer than four bytes), else one replaced byte.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t used = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      const std::size_t before = out.size();
      if (decode_text(enc, bytes.subspan(i, n), out)) {
        used = n;
        break;
      }
      out.resize(before);
    }
    if (used == 0) {
      append_utf8(out, 0xFFFD);
      used = 1;
    }
    i += used;
  }
}

std::expected<void, TdsError> encode_text(Encoding enc, std::string_view text, std::vector<std::uint8_t>& out) {
  if (enc == Encoding::Utf8) {
    if (!valid_utf8(text)) return std::unexpected(TdsError::utf8());
    out.insert(out.end(), text.begin(), text.end());
    return {};
  }
  if (enc == Encoding::Utf16le) {
    if (utf8_to_utf16le(text, out) < 0) return std::unexpected(TdsError::utf8());
    return {};
  }
  for (std::size_t i = 0; i < text.size();) {
    std::int32_t c = next_utf8_scalar(text, i);
    if (c < 0) return std::unexpected(TdsError::utf8());
    if (auto r = encode_one(enc, static_cast<std::uint32_t>(c), out); !r) return r;
  }
  return {};
}

}  // namespace ostrafel::tds
