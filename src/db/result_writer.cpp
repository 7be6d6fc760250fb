// The streaming JSON writer of result sets.

#include "src/db/result_writer.hpp"

#include "src/util/large_pages.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace ostrafel::db {
namespace {

// Every set's text starts with this many bytes kept free for the envelope's
// head and the opening of the reply ({"results":[ or [), so that a reply of
// one set is its set's text with no copy.
constexpr std::string_view kResponseOpening = "{\"results\":[";
constexpr std::size_t kReserved = ResultWriter::kFrontRoom + kResponseOpening.size();

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A set's text that outgrows kLargeTextBytes is given one large reservation
// of address space at once: pages are committed only as they are written, so
// the text then grows without being copied again and again (each copy
// touching fresh pages), which is most of the cost of a large reply.
constexpr std::size_t kLargeReservationBytes = std::size_t{1} << 30;

// The length of the well-formed UTF-8 sequence at p (n bytes available), or 0
// with `bad` set to the length of its maximal ill-formed subpart.
std::size_t utf8_sequence(const unsigned char* p, std::size_t n, std::size_t& bad) {
  const unsigned char lead = p[0];
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = k < n ? p[k] : 0;
    if (k >= n || b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
      bad = k;
      return 0;
    }
  }
  return len;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\""); break;
    case '\\': out.append("\\\\"); break;
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    default: {
      const char esc[6] = {'\\', 'u', '0', '0', "0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 0xF]};
      out.append(esc, 6);
    }
  }
}

template <typename Int>
void append_integer(std::string& out, Int value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace

namespace result_writer_detail {

void append_escaped_string_cell(std::string& out, bool comma, std::string_view utf8, std::size_t plain) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = plain;
  out.append(comma ? std::string_view(",\"") : std::string_view("\""));
  std::size_t run = 0;  // start of the bytes not yet copied
  while (i < n) {
    // Runs of plain bytes are passed over eight at a time.
    while (i + 8 <= n && plain_word(p + i)) i += 8;
    if (i >= n) break;
    const unsigned char c = p[i];
    if (plain_byte(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (const std::size_t len = utf8_sequence(p + i, n - i, bad)) {
        i += len;
        continue;
      }
      out.append(utf8.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      i += bad;
      run = i;
      continue;
    }
    out.append(utf8.data() + run, i - run);
    append_escape(out, c);
    run = ++i;
  }
  out.append(utf8.data() + run, n - run);
  out.push_back('"');
}

}  // namespace result_writer_detail

namespace {

using namespace result_writer_detail;

// A JSON string, after a cell separator when `comma`.
void append_string_cell(std::string& out, bool comma, std::string_view utf8) {
  const std::size_t plain = plain_prefix(utf8);
  if (plain == utf8.size()) {
    append_plain_string_cell(out, comma, utf8);
  } else {
    append_escaped_string_cell(out, comma, utf8, plain);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view utf8) { append_string_cell(out, false, utf8); }

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view written(buf, static_cast<std::size_t>(res.ptr - buf));
  out.append(written);
  if (written.find_first_of(".e") == std::string_view::npos) out.append(".0");
}

void append_json_value(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::boolean: out.append(value.get<bool>() ? "true" : "false"); break;
    case T::number_integer: append_integer(out, value.get<std::int64_t>()); break;
    case T::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
    case T::number_float: append_json_double(out, value.get<double>()); break;
    case T::string: append_json_string(out, value.get_ref<const std::string&>()); break;
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        append_json_value(out, element);
      }
      out.push_back(']');
      break;
    }
    case T::object: {
      // nlohmann::json keeps its members in a std::map: ascending byte order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_json_value(out, member);
      }
      out.push_back('}');
      break;
    }
    default: out.append("null"); break;  // null, binary, discarded
  }
}

void ResultWriter::begin_set() {
  if (state_ == State::Columns || state_ == State::Rows) end_set();
  Set set;
  set.head.reserve(256);
  set.head.append(kReserved, ' ');
  set.head.append("{\"columns\":[");
  sets_.push_back(std::move(set));
  state_ = State::Columns;
  first_in_list_ = true;
  rows_begun_ = 0;
}

void ResultWriter::column(std::string_view name) {
  if (!first_in_list_) out().push_back(',');
  first_in_list_ = false;
  append_json_string(out(), name);
}

void ResultWriter::close_columns() {
  out().append("],\"rows\":[");
  state_ = State::Rows;
  first_in_list_ = true;
}

void ResultWriter::reserve_for_large_text(std::string& text) {
  reservation_made_ = true;
  try {
    text.reserve(std::max(kLargeReservationBytes, 2 * text.capacity()));
  } catch (const std::bad_alloc&) {
    return;  // the address space was refused: grow the ordinary way
  }
  util::advise_large_pages(text.data(), text.capacity());
}

void ResultWriter::cell_separator() {
  if (next_cell()) out().push_back(',');
}

namespace {

void mark_column(std::vector<std::size_t>& columns, std::size_t index) {
  const auto at = std::lower_bound(columns.begin(), columns.end(), index);
  if (at == columns.end() || *at != index) columns.insert(at, index);
}

void append_index_list(std::string& to, std::string_view name, const std::vector<std::size_t>& indexes) {
  to.append(",\"").append(name).append("\":[");
  bool first = true;
  for (const std::size_t c : indexes) {
    if (!first) to.push_back(',');
    first = false;
    append_integer(to, c);
  }
  to.push_back(']');
}

}  // namespace

void ResultWriter::mark_binary_cell() {
  if (!sets_.empty()) mark_column(sets_.back().binary_columns, cell_index_);
}

void ResultWriter::mark_json_cell() {
  if (!sets_.empty()) mark_column(sets_.back().json_columns, cell_index_);
}

void ResultWriter::real(double value) {
  cell_separator();
  if (std::isnan(value)) {
    out().append("\"NaN\"");
  } else if (std::isinf(value)) {
    out().append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  } else {
    append_json_double(out(), value);
  }
}

void ResultWriter::real32(float value) {
  if (!std::isfinite(value)) return real(static_cast<double>(value));
  cell_separator();
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  const std::string_view written(buf, static_cast<std::size_t>(res.ptr - buf));
  out().append(written);
  if (written.find_first_of(".e") == std::string_view::npos) out().append(".0");
}

void ResultWriter::hex_literal(std::span<const std::uint8_t> bytes) {
  cell_separator();
  std::string& o = out();
  const std::size_t at = o.size();
  o.resize(at + 4 + 2 * bytes.size());
  char* p = o.data() + at;
  *p++ = '"';
  *p++ = '0';
  *p++ = 'x';
  for (const std::uint8_t b : bytes) {
    *p++ = kHexDigits[b >> 4];
    *p++ = kHexDigits[b & 0xF];
  }
  *p = '"';
  mark_binary_cell();
}

void ResultWriter::hex_text(std::string_view literal) {
  cell_separator();
  append_json_string(out(), literal);
  mark_binary_cell();
}

void ResultWriter::json_text(std::string_view utf8) {
  text(utf8);
  mark_json_cell();
}

void ResultWriter::set_rows_affected(std::uint64_t count) {
  if (!sets_.empty()) sets_.back().rows_affected = count;
}

void ResultWriter::add_message(std::string message) {
  if (!sets_.empty()) sets_.back().messages.push_back(std::move(message));
}

void ResultWriter::end_set() {
  if (state_ == State::Columns) close_columns();
  if (state_ == State::Rows) out().push_back(']');
  state_ = State::Closed;
}

void ResultWriter::drop_sets_from(std::size_t index) {
  if (index >= sets_.size()) return;
  sets_.erase(sets_.begin() + static_cast<std::ptrdiff_t>(index), sets_.end());
  state_ = sets_.empty() ? State::NoSet : State::Closed;
}

std::size_t ResultWriter::text_size() const {
  std::size_t total = 0;
  for (const Set& s : sets_) total += s.head.size() - kReserved;
  return total;
}

void ResultWriter::append_tail(std::string& to, const Set& set) const {
  to.append(",\"duration_ms\":");
  append_integer(to, duration_ms_);
  to.append(",\"rows_affected\":");
  if (set.rows_affected) {
    append_integer(to, *set.rows_affected);
  } else {
    to.append("null");
  }
  to.append(",\"messages\":[");
  bool first = true;
  for (const std::string& m : set.messages) {
    if (!first) to.push_back(',');
    first = false;
    append_json_string(to, m);
  }
  to.push_back(']');
  append_index_list(to, "binary_columns", set.binary_columns);
  if (!set.json_columns.empty()) append_index_list(to, "json_columns", set.json_columns);
  to.push_back('}');
}

std::string ResultWriter::take_response_json(const std::optional<std::string>& error, bool keep_front_room) && {
  if (state_ == State::Columns || state_ == State::Rows) end_set();
  std::string out;
  if (sets_.empty()) {
    out.append(keep_front_room ? kFrontRoom : 0, ' ').append(kResponseOpening);
  } else {
    out = std::move(sets_.front().head);
    std::memcpy(out.data() + kFrontRoom, kResponseOpening.data(), kResponseOpening.size());
    if (!keep_front_room) out.erase(0, kFrontRoom);
    append_tail(out, sets_.front());
    for (std::size_t k = 1; k < sets_.size(); ++k) {
      out.push_back(',');
      out.append(std::string_view(sets_[k].head).substr(kReserved));
      append_tail(out, sets_[k]);
      std::string().swap(sets_[k].head);
    }
  }
  out.append("],\"error\":");
  if (error) {
    append_json_string(out, *error);
  } else {
    out.append("null");
  }
  out.push_back('}');
  sets_.clear();
  state_ = State::NoSet;
  return out;
}

std::string ResultWriter::take_list_json() && {
  if (state_ == State::Columns || state_ == State::Rows) end_set();
  std::string out;
  if (sets_.empty()) return "[]";
  out = std::move(sets_.front().head);
  out.replace(0, kReserved, "[");
  append_tail(out, sets_.front());
  for (std::size_t k = 1; k < sets_.size(); ++k) {
    out.push_back(',');
    out.append(std::string_view(sets_[k].head).substr(kReserved));
    append_tail(out, sets_[k]);
    std::string().swap(sets_[k].head);
  }
  out.push_back(']');
  sets_.clear();
  state_ = State::NoSet;
  return out;
}

}  // namespace ostrafel::db
