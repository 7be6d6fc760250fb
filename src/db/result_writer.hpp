#pragma once
// The result sets of one run, written as compact JSON text while the rows
// arrive, so a large result is never held as a tree of values. Every kind's
// run writes through this class, and the command replies are cut from its
// text:
//
//   begin_set(); column("a"); column("b");        {"columns":["a","b"],"rows":[
//   begin_row(); integer(1); text("x"); end_row();   [1,"x"]
//   end_set();                                     ]
//
// The members that follow the rows (`duration_ms`, `rows_affected`,
// `messages`, `binary_columns`) are added when the reply is taken, because the
// one duration of a run is known only at its end. `binary_columns` lists, in
// ascending order, the indexes of the columns in which at least one cell was
// written as bytes (hex_literal, hex_text): in those columns a "0x…" text is
// bytes, elsewhere it is a text. `json_columns`, written only when there is
// one, lists likewise the columns with a cell written as a JSON column's
// value (json_text): their texts are JSON texts, exactly as the server wrote
// them ("null" is a JSON null, null is SQL NULL).
//
// Value forms: integers in full 64-bit precision; a double in its shortest
// round-trip form, always with a point or an exponent (2.0, -0.0), and a value
// that is not finite as the text "NaN", "Infinity" or "-Infinity" (JSON has
// no such numbers); texts escaped as \" \\ \b \t \n \f \r and \u00XX for the other
// control characters, everything else as UTF-8, with each ill-formed UTF-8
// sequence replaced by U+FFFD (so writing never fails).

#include "src/util/decimal_digits.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrafel::db {

namespace result_writer_detail {

// Writes at most `most` bytes at the end of `out` through `write`, which
// answers where it stopped: one capacity check and no per-byte calls.
template <typename Write>
inline void append_with(std::string& out, std::size_t most, Write write) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + most, [&](char* p, std::size_t) {
    return static_cast<std::size_t>(write(p + at) - p);
  });
}

// Copies n bytes with a few word moves when n is small (most cells), so
// that a short text costs no call. `from` and `to` do not overlap.
inline char* put_bytes(char* to, const char* from, std::size_t n) {
  if (n > 16 && n <= 32) {
    // The first and the last 16, overlapping in the middle.
    std::uint64_t a, b, c, d;
    std::memcpy(&a, from, 8);
    std::memcpy(&b, from + 8, 8);
    std::memcpy(&c, from + n - 16, 8);
    std::memcpy(&d, from + n - 8, 8);
    std::memcpy(to, &a, 8);
    std::memcpy(to + 8, &b, 8);
    std::memcpy(to + n - 16, &c, 8);
    std::memcpy(to + n - 8, &d, 8);
  } else if (n <= 16) {
    if (n >= 8) {
      std::uint64_t a, b;
      std::memcpy(&a, from, 8);
      std::memcpy(&b, from + n - 8, 8);
      std::memcpy(to, &a, 8);
      std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, from, 4);
      std::memcpy(&b, from + n - 4, 4);
      std::memcpy(to, &a, 4);
      std::memcpy(to + n - 4, &b, 4);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

constexpr std::uint64_t every_byte(unsigned char b) { return 0x0101010101010101ull * b; }

// Whether none of the 8 bytes at p needs more than a copy in a JSON string:
// no control character, no '"', no '\' and nothing beyond ASCII.
inline bool plain_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  const std::uint64_t high = every_byte(0x80);
  const auto below = [&](std::uint64_t x, unsigned char n) { return (x - every_byte(n)) & ~x & high; };
  const auto zero = [&](std::uint64_t x) { return (x - every_byte(1)) & ~x & high; };
  return ((w & high) | below(w, 0x20) | zero(w ^ every_byte('"')) | zero(w ^ every_byte('\\'))) == 0;
}

inline bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// How many bytes from the front of `utf8` need no escape or check: all of
// them in the common case.
inline std::size_t plain_prefix(std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i + 8 <= n && plain_word(p + i)) i += 8;
  // The last bytes of a text of eight or more, as one word that overlaps
  // the ones already passed.
  if (i < n && n >= 8 && i + 8 > n && plain_word(p + n - 8)) return n;
  while (i < n && plain_byte(p[i])) ++i;
  return i;
}

// The decimal digits of v at p (at most 10); answers the end.
inline char* put_decimal(char* p, std::uint32_t v) {
  static constexpr std::uint32_t kPowers[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
  // The digits of v | 1 (the same count, 0 taking one): log10 from log2
  // (1233 / 4096 is just above log10(2)), which is one too high for the
  // numbers just below a power of ten.
  const std::uint32_t w = v | 1u;
  const auto log10 = static_cast<int>((static_cast<unsigned>(std::bit_width(w)) * 1233) >> 12);
  const int digits = log10 + 1 - (w < kPowers[log10]);
  char* end = p + digits;
  char* at = end;
  while (v >= 100) {
    at -= 2;
    const std::uint32_t rest = v / 100;
    util::put_digit_pair(at, v - 100 * rest);
    v = rest;
  }
  if (v >= 10) {
    util::put_digit_pair(at - 2, v);
  } else {
    at[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// The text of std::to_chars for an integer at p (room for 21 characters);
// answers the end. The values of 32 bits, most of a result's, take the
// shorter arithmetic.
template <typename Int>
inline char* put_integer(char* p, Int value) {
  using Unsigned = std::make_unsigned_t<Int>;
  auto magnitude = static_cast<Unsigned>(value);
  if constexpr (std::is_signed_v<Int>) {
    if (value < 0) {
      *p++ = '-';
      magnitude = static_cast<Unsigned>(Unsigned{0} - magnitude);
    }
  }
  if (magnitude <= 0xFFFF'FFFFu) return put_decimal(p, static_cast<std::uint32_t>(magnitude));
  return std::to_chars(p, p + 21, magnitude).ptr;
}

// A cell separator (when `comma`) and an integer.
template <typename Int>
inline void append_cell_integer(std::string& out, bool comma, Int value) {
  append_with(out, 24, [&](char* p) {
    *p = ',';
    p += comma;
    return put_integer(p, value);
  });
}

// A cell separator (when `comma`) and a fixed text.
inline void append_cell_word(std::string& out, bool comma, std::string_view word) {
  append_with(out, word.size() + 1, [&](char* p) {
    *p = ',';
    p += comma;
    return put_bytes(p, word.data(), word.size());
  });
}

// A JSON string of bytes that need no escape, after a cell separator when
// `comma`: one copy.
inline void append_plain_string_cell(std::string& out, bool comma, std::string_view plain) {
  const std::size_t n = plain.size();
  append_with(out, n + 3, [&](char* to) {
    *to = ',';
    to += comma;
    *to++ = '"';
    to = put_bytes(to, plain.data(), n);
    *to++ = '"';
    return to;
  });
}

// A JSON string whose first `plain` bytes need no escape and whose byte
// there does, after a cell separator when `comma`.
void append_escaped_string_cell(std::string& out, bool comma, std::string_view utf8, std::size_t plain);

}  // namespace result_writer_detail

class ResultWriter {
 public:
  // Room a reply can keep at its front: the size of the envelope's head
  // (`{"ok":true,"value":`).
  static constexpr std::size_t kFrontRoom = 19;

  ResultWriter() = default;
  ResultWriter(ResultWriter&&) noexcept = default;
  ResultWriter& operator=(ResultWriter&&) noexcept = default;
  ResultWriter(const ResultWriter&) = delete;
  ResultWriter& operator=(const ResultWriter&) = delete;

  // Starts a result set (ending an open one); its columns follow.
  void begin_set();
  void column(std::string_view name);

  void begin_row();
  void end_row();

  // One cell of the current row.
  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void real(double value);  // "NaN", "Infinity", "-Infinity" when not finite
  // A single-precision value, as the shortest text that reads back as it
  // (1.2345); not finite as real() writes it.
  void real32(float value);
  void text(std::string_view utf8);
  // A text of printable ASCII other than '"' and '\\', copied as it is.
  void plain_text(std::string_view ascii);
  // The same made in its place: `write(char* at)` writes at most `most`
  // bytes at `at` and answers the end of the text.
  template <typename Write>
  void plain_text_in_place(std::size_t most, Write write) {
    const bool comma = next_cell();
    result_writer_detail::append_with(out(), most + 3, [&](char* p) {
      *p = ',';
      p += comma;
      *p++ = '"';
      p = write(p);
      *p++ = '"';
      return p;
    });
  }
  // A whole row made in its place, with one capacity check for all its
  // cells: `write(char* at)` writes the row's cells, each after a ',' but
  // the first, in at most `most` bytes at `at` and answers their end, or
  // nullptr to take the row back (answered false, nothing written). The
  // text is that of begin_row, the same cells one by one and end_row; none
  // of them may be bytes (hex_literal, hex_text).
  template <typename Write>
  bool row_in_place(std::size_t most, Write write) {
    if (state_ == State::Columns) close_columns();
    std::string& o = out();
    if (!reservation_made_ && o.size() > kLargeTextBytes) reserve_for_large_text(o);
    const bool comma = !first_in_list_;
    bool written = true;
    result_writer_detail::append_with(o, most + 3, [&](char* p) {
      char* const start = p;
      *p = ',';
      p += comma;
      *p++ = '[';
      p = write(p);
      if (!p) {
        written = false;
        return start;
      }
      *p++ = ']';
      return p;
    });
    if (!written) return false;
    ++rows_begun_;
    first_in_list_ = false;
    first_cell_ = true;
    cell_index_ = 0;
    return true;
  }
  void hex_literal(std::span<const std::uint8_t> bytes);  // the text "0x" + two upper-case digits per byte
  void hex_text(std::string_view literal);                // a hex literal made elsewhere, written as bytes
  // The text of a JSON column's value, written as a text of a JSON column.
  void json_text(std::string_view utf8);

  // Of the current (or, after end_set, the last) result set.
  void set_rows_affected(std::uint64_t count);
  void add_message(std::string message);

  void end_set();

  // The number of result sets begun so far.
  std::size_t set_count() const { return sets_.size(); }
  // Drops the result sets from `index` on (an open one included).
  void drop_sets_from(std::size_t index);
  // Bytes written so far (for tests and limits).
  std::size_t text_size() const;

  // The run's elapsed time, written into every result set.
  void set_duration_ms(std::uint64_t ms) { duration_ms_ = ms; }

  // {"results":[…],"error":…}: the execute_query reply. With
  // `keep_front_room`, the text starts with kFrontRoom spaces that are not
  // part of it, so that the reply's envelope can be written there without
  // moving the text.
  std::string take_response_json(const std::optional<std::string>& error, bool keep_front_room = false) &&;
  // […]: the list of result sets.
  std::string take_list_json() &&;

 private:
  // A set's text past this size is given one large reservation (see
  // reserve_for_large_text).
  static constexpr std::size_t kLargeTextBytes = std::size_t{1} << 20;

  enum class State { NoSet, Columns, Rows, Closed };
  struct Set {
    std::string head;  // {"columns":[…],"rows":[…]
    std::optional<std::uint64_t> rows_affected;
    std::vector<std::string> messages;
    std::vector<std::size_t> binary_columns;  // ascending
    std::vector<std::size_t> json_columns;    // ascending
  };

  std::string& out() { return sets_.back().head; }
  // Counts a new cell of the row; whether a separator goes before it.
  bool next_cell() {
    const bool after_another = !first_cell_;
    first_cell_ = false;
    cell_index_ += after_another;
    return after_another;
  }
  void cell_separator();
  void mark_binary_cell();
  void mark_json_cell();
  void close_columns();
  void append_tail(std::string& to, const Set& set) const;
  void reserve_for_large_text(std::string& text);

  std::vector<Set> sets_;
  State state_ = State::NoSet;
  bool first_in_list_ = true;  // no column, row or cell written yet at this level
  bool first_cell_ = true;
  std::size_t cell_index_ = 0;  // of the cell written last in the current row
  std::size_t rows_begun_ = 0;  // in the current set
  bool reservation_made_ = false;  // at most one large reservation per run
  std::uint64_t duration_ms_ = 0;
};

// The cells written most, inline: a kind's row loop that calls them writes
// each without a call.
inline void ResultWriter::begin_row() {
  if (state_ == State::Columns) close_columns();
  std::string& o = out();
  if (!reservation_made_ && o.size() > kLargeTextBytes) reserve_for_large_text(o);
  result_writer_detail::append_cell_word(o, !first_in_list_, "[");
  ++rows_begun_;
  first_in_list_ = false;
  first_cell_ = true;
  cell_index_ = 0;
}

inline void ResultWriter::end_row() { out().push_back(']'); }

inline void ResultWriter::null() { result_writer_detail::append_cell_word(out(), next_cell(), "null"); }

inline void ResultWriter::boolean(bool value) {
  result_writer_detail::append_cell_word(out(), next_cell(), value ? "true" : "false");
}

inline void ResultWriter::integer(std::int64_t value) {
  result_writer_detail::append_cell_integer(out(), next_cell(), value);
}

inline void ResultWriter::unsigned_integer(std::uint64_t value) {
  result_writer_detail::append_cell_integer(out(), next_cell(), value);
}

inline void ResultWriter::text(std::string_view utf8) {
  const std::size_t plain = result_writer_detail::plain_prefix(utf8);
  if (plain == utf8.size()) {
    // The common case: nothing to escape or check.
    result_writer_detail::append_plain_string_cell(out(), next_cell(), utf8);
  } else {
    result_writer_detail::append_escaped_string_cell(out(), next_cell(), utf8, plain);
  }
}

inline void ResultWriter::plain_text(std::string_view ascii) {
  result_writer_detail::append_plain_string_cell(out(), next_cell(), ascii);
}

// Appends `utf8` to `out` as a JSON string, with the escapes above.
void append_json_string(std::string& out, std::string_view utf8);
// Appends the JSON form of a double (null when not finite).
void append_json_double(std::string& out, double value);
// Appends a JSON value in the forms above.
void append_json_value(std::string& out, const nlohmann::json& value);

}  // namespace ostrafel::db
