#pragma once
// Texts between UTF-8 and the character sets a MySQL session can use. The
// server sends each column's texts in the set its metadata names (the
// session's character_set_results, which SET NAMES and SET CHARACTER SET
// change, or binary), and reads a statement's text in the session's client
// set.

#include <iconv.h>

#include <memory>
#include <string>
#include <string_view>

namespace ostrafel::db {

// One direction of conversion between UTF-8 and a character set.
class MySqlTextConversion {
 public:
  // From the texts of a column of this character-set number to UTF-8;
  // nothing for UTF-8 itself (no conversion) and for a set without one.
  static std::unique_ptr<MySqlTextConversion> from_column_charset(unsigned charset);
  // From UTF-8 to the session's client character set of this name (the
  // client library's name for it, "latin1"); nothing for UTF-8 itself.
  static std::unique_ptr<MySqlTextConversion> to_session_charset(std::string_view name);

  ~MySqlTextConversion();
  MySqlTextConversion(const MySqlTextConversion&) = delete;
  MySqlTextConversion& operator=(const MySqlTextConversion&) = delete;

  // The text converted into `out`; false when `text` holds a byte sequence
  // that is no character of its set, or a character the other set cannot
  // hold.
  bool convert(std::string_view text, std::string& out) const;

  // The character set's name ("latin1").
  const std::string& name() const { return name_; }

 private:
  MySqlTextConversion(iconv_t main, iconv_t fallback, bool ascii_compatible, bool from_utf8, std::string name);

  iconv_t main_;
  // For latin1, which MySQL reads as Windows-1252 with the five bytes that
  // code page leaves undefined as the C1 controls of ISO 8859-1.
  iconv_t fallback_;
  bool ascii_compatible_;  // ASCII bytes are the same characters in both
  bool from_utf8_;         // towards the session's set
  std::string name_;
};

}  // namespace ostrafel::db
