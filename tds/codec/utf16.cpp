#include "tds/codec/utf16.hpp"

#include <cstring>

namespace ostrafel::tds {

bool utf16le_to_utf8(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t units = bytes.size() / 2;
  const std::uint8_t* p = bytes.data();
  std::size_t i = 0;
  out.reserve(out.size() + units);
  while (i < units) {
    // Fast path: runs of ASCII units.
    std::size_t start = i;
    while (i < units && p[2 * i + 1] == 0 && p[2 * i] < 0x80) ++i;
    if (i > start) {
      std::size_t old = out.size();
      out.resize(old + (i - start));
      char* dst = out.data() + old;
      for (std::size_t k = start; k < i; ++k) *dst++ = static_cast<char>(p[2 * k]);
      continue;
    }
    std::uint32_t u = p[2 * i] | (static_cast<std::uint32_t>(p[2 * i + 1]) << 8);
    ++i;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i >= units) return false;
      std::uint32_t lo = p[2 * i] | (static_cast<std::uint32_t>(p[2 * i + 1]) << 8);
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      ++i;
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      append_utf8(out, u);
    }
  }
  return true;
}

void utf16le_to_utf8_lossy(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::size_t start = out.size();
  if (utf16le_to_utf8(bytes, out)) return;
  out.resize(start);
  const std::size_t units = bytes.size() / 2;
  const std::uint8_t* p = bytes.data();
  const auto unit = [p](std::size_t i) { return p[2 * i] | (static_cast<std::uint32_t>(p[2 * i + 1]) << 8); };
  for (std::size_t i = 0; i < units;) {
    const std::uint32_t u = unit(i++);
    if (u >= 0xD800 && u <= 0xDBFF && i < units && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i++) - 0xDC00));
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
}

void utf8_lossy(std::span<const std::uint8_t> bytes, std::string& out) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::int32_t c = next_utf8_scalar(text, i);
    if (c < 0) {
      append_utf8(out, 0xFFFD);
      i = start + 1;
    } else {
      out.append(text.substr(start, i - start));
    }
  }
}

std::int32_t next_utf8_scalar(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int extra;
  std::uint32_t cp;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + static_cast<std::size_t>(extra) >= s.size()) return -1;
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += extra + 1;
  return static_cast<std::int32_t>(cp);
}

std::ptrdiff_t utf8_to_utf16le(std::string_view text, std::vector<std::uint8_t>& out) {
  std::ptrdiff_t units = 0;
  std::size_t i = 0;
  out.reserve(out.size() + text.size() * 2);
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      out.push_back(0);
      ++units;
      ++i;
      continue;
    }
    std::int32_t cp = next_utf8_scalar(text, i);
    if (cp < 0) return -1;
    if (cp >= 0x10000) {
      std::uint32_t v = static_cast<std::uint32_t>(cp) - 0x10000;
      std::uint16_t hi = static_cast<std::uint16_t>(0xD800 + (v >> 10));
      std::uint16_t lo = static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF));
      out.push_back(hi & 0xFF);
      out.push_back(hi >> 8);
      out.push_back(lo & 0xFF);
      out.push_back(lo >> 8);
      units += 2;
    } else {
      out.push_back(static_cast<std::uint8_t>(cp & 0xFF));
      out.push_back(static_cast<std::uint8_t>(cp >> 8));
      ++units;
    }
  }
  return units;
}

}  // namespace ostrafel::tds
