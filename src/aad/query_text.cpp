#include "src/aad/query_text.hpp"

#include "src/util/utf.hpp"

namespace ostrafel::aad {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0x0F]);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

template <typename Encode>
std::string join_pairs(const QueryPairs& pairs, Encode encode) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += encode(key);
    out.push_back('=');
    out += encode(value);
  }
  return out;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

}  // namespace

std::string url_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

std::string encode_query(const QueryPairs& pairs) {
  // Keys are fixed parameter names and go out as they are.
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    out += key;
    out.push_back('=');
    out += url_encode(value);
  }
  return out;
}

std::string url_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t p = 0; p < raw.size();) {
    const char c = raw[p];
    if (c == '+') {
      bytes.push_back(' ');
      ++p;
    } else if (c == '%' && p + 2 < raw.size() && hex_value(raw[p + 1]) >= 0 && hex_value(raw[p + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(raw[p + 1]) * 16 + hex_value(raw[p + 2])));
      p += 3;
    } else {
      bytes.push_back(c);
      ++p;
    }
  }
  return util::utf8_lossy(bytes);
}

std::string encode_form(const QueryPairs& pairs) { return join_pairs(pairs, form_encode); }

}  // namespace ostrafel::aad
