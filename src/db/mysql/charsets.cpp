/*
 * Converts texts between UTF-8 and a MySQL character set with iconv. Two factories look the set up
 * in the client library's tables and open the descriptors; a null result means no conversion
 * object exists, for UTF-8 itself as well as for an unknown set. A call to convert() tries three
 * ways in turn: a plain copy for ASCII, the main descriptor for the whole text, and for latin1 a
 * pass character by character with a second descriptor.
 */
#include "src/db/mysql/charsets.hpp"

#include <mysql.h>

#include <algorithm>
#include <cerrno>

namespace ostrafel::db {

namespace {

// iconv_open reports failure with this value, so a fallback that cannot be opened and one that is
// not wanted look the same to convert().
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

bool is_utf8(std::string_view name) { return name == "utf8mb4" || name == "utf8mb3" || name == "utf8"; }

// The iconv name of a set. MySQL's latin1 is Windows-1252; the client
// library names the others as iconv does.
std::string iconv_name(const MARIADB_CHARSET_INFO& info) {
  if (std::string_view(info.csname) == "latin1") return "CP1252";
  return info.encoding ? info.encoding : "";
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Returns true only if the whole text was converted; after false, `out` holds leftovers. The first
// call puts the descriptor back in its initial state, since an earlier failure may have left it in
// the middle of a sequence.
bool run_iconv(iconv_t cd, std::string_view text, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  out.resize(4 * text.size() + 16);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* to = out.data();
  std::size_t out_left = out.size();
  while (in_left > 0) {
    if (iconv(cd, &in, &in_left, &to, &out_left) != static_cast<std::size_t>(-1)) continue;
    // Only a full output buffer can be mended by growing it. An invalid sequence or one cut off at
    // the end of the text fails here.
    if (errno != E2BIG) return false;
    const std::size_t used = static_cast<std::size_t>(to - out.data());
    out.resize(2 * out.size());
    // The resize may have moved the buffer, so the write position is rebuilt from the count of
    // bytes already written.
    to = out.data() + used;
    out_left = out.size() - used;
  }
  // Writes whatever closing shift sequence a stateful character set needs.
  if (iconv(cd, nullptr, nullptr, &to, &out_left) == static_cast<std::size_t>(-1)) return false;
  out.resize(static_cast<std::size_t>(to - out.data()));
  return true;
}

}  // namespace

// Takes ownership of both descriptors; the factories make sure that `main` is open.
MySqlTextConversion::MySqlTextConversion(iconv_t main, iconv_t fallback, bool ascii_compatible, bool from_utf8,
                                         std::string name)
    : main_(main), fallback_(fallback), ascii_compatible_(ascii_compatible), from_utf8_(from_utf8),
      name_(std::move(name)) {}

MySqlTextConversion::~MySqlTextConversion() {
  iconv_close(main_);
  if (fallback_ != kNoIconv) iconv_close(fallback_);
}

std::unique_ptr<MySqlTextConversion> MySqlTextConversion::from_column_charset(unsigned charset) {
  const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_nr(charset);
  if (!info || !info->csname || is_utf8(info->csname) || std::string_view(info->csname) == "binary") return nullptr;
  const std::string from = iconv_name(*info);
  if (from.empty()) return nullptr;
  const iconv_t main = iconv_open("UTF-8", from.c_str());
  if (main == kNoIconv) return nullptr;
  const bool latin1 = std::string_view(info->csname) == "latin1";
  const iconv_t fallback = latin1 ? iconv_open("UTF-8", "ISO-8859-1") : kNoIconv;
  // The sets of one byte a character and the multi-byte sets that keep
  // ASCII as it is; not the UTF-16 and UTF-32 families or ucs2.
  const bool ascii = info->char_minlen == 1;
  return std::unique_ptr<MySqlTextConversion>(new MySqlTextConversion(main, fallback, ascii, false, info->csname));
}

std::unique_ptr<MySqlTextConversion> MySqlTextConversion::to_session_charset(std::string_view name) {
  if (name.empty() || is_utf8(name)) return nullptr;
  const std::string csname(name);
  const MARIADB_CHARSET_INFO* info = mariadb_get_charset_by_name(csname.c_str());
  if (!info || std::string_view(info->csname) == "binary") return nullptr;
  const std::string to = iconv_name(*info);
  if (to.empty()) return nullptr;
  const iconv_t main = iconv_open(to.c_str(), "UTF-8");
  if (main == kNoIconv) return nullptr;
  const bool latin1 = csname == "latin1";
  const iconv_t fallback = latin1 ? iconv_open("ISO-8859-1", "UTF-8") : kNoIconv;
  return std::unique_ptr<MySqlTextConversion>(
      new MySqlTextConversion(main, fallback, info->char_minlen == 1, true, info->csname));
}

// Although const, this changes the state of the iconv descriptors, so two threads must not use one
// object at the same time.
bool MySqlTextConversion::convert(std::string_view text, std::string& out) const {
  if (ascii_compatible_ && is_ascii(text)) {
    out.assign(text);
    return true;
  }
  if (run_iconv(main_, text, out)) return true;
  if (fallback_ == kNoIconv) return false;
  // Each character through the code page where it has one, else through
  // ISO 8859-1 (the five C1 controls Windows-1252 leaves out).
  std::string piece;
  std::string whole;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = 1;
    if (from_utf8_) {
      // A UTF-8 character's length (towards latin1); from latin1, a byte.
      const auto lead = static_cast<unsigned char>(text[at]);
      length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    }
    // substr stops at the end of the text, so a character cut short there reaches iconv incomplete
    // and fails.
    const std::string_view one = text.substr(at, length);
    if (!run_iconv(main_, one, piece) && !run_iconv(fallback_, one, piece)) return false;
    whole += piece;
    at += length;
  }
  out = std::move(whole);
  return true;
}

}  // namespace ostrafel::db
