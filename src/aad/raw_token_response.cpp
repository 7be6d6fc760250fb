#include "src/aad/raw_token_response.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>

namespace ostrafel::aad {
namespace {

constexpr std::string_view kRecord = "struct RawTokenResponse";
constexpr std::string_view kRecordArray = "struct RawTokenResponse with 5 elements";

enum class Member : std::uint8_t { AccessToken, RefreshToken, ExpiresIn, Error, ErrorDescription, None };
constexpr std::array<std::string_view, 5> kMemberNames = {"access_token", "refresh_token", "expires_in", "error",
                                                          "error_description"};

// A char iterator that publishes how far the JSON reader has read, so that the
// record's own refusals can name a position (the reader reports positions only
// for its syntax errors).
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (furthest_ && p_ > *furthest_) *furthest_ = p_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  const char** furthest_ = nullptr;
};

// Escapes a decoded string for "string \"...\"".
std::string quote_text(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string float_text(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEni") == std::string::npos) s += ".0";
  return s;
}

using Json = nlohmann::json;

class RecordReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  RecordReader(std::string_view text, const char** furthest) : text_(text), furthest_(furthest) {}

  // --- events of the JSON reader --------------------------------------------
  bool null() { return scalar(Value{Kind::Null, {}}); }
  bool boolean(bool b) { return scalar(Value{Kind::Bool, {}, b}); }
  bool number_integer(number_integer_t v) {
    // Non-negative integers arrive as unsigned; a signed zero is "-0".
    if (v == 0) return scalar(Value{Kind::Float, {}, false, 0, 0, -0.0});
    return scalar(Value{Kind::Negative, {}, false, 0, v});
  }
  bool number_unsigned(number_unsigned_t v) { return scalar(Value{Kind::Unsigned, {}, false, v}); }
  bool number_float(number_float_t v, const string_t&) { return scalar(Value{Kind::Float, {}, false, 0, 0, v}); }
  bool string(string_t& s) { return scalar(Value{Kind::String, std::move(s)}); }
  bool binary(binary_t&) { return fail_here("expected value"); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t& name);
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex);

  // --- results ----------------------------------------------------------------
  RawTokenResponse& record() { return record_; }
  std::string take_failure() { return std::move(failure_); }
  bool failed() const { return !failure_.empty(); }
  // Marks a fault found before the JSON reader ran (at byte index `at`).
  void fail_before_reading(std::string_view message, std::size_t at) {
    std::size_t through = at + 1;  // the whole character, continuation bytes included
    while (through < text_.size() && (static_cast<unsigned char>(text_[through]) & 0xC0) == 0x80) ++through;
    set_failure(message, through);
  }

 private:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Object, Array };
  struct Value {
    Kind kind;
    std::string text;
    bool flag = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };
  enum class Mode : std::uint8_t { Root, Object, Array, Done };

  static std::string describe(const Value& v) {
    switch (v.kind) {
      case Kind::Null: return "null";
      case Kind::Bool: return fmt::format("boolean `{}`", v.flag ? "true" : "false");
      case Kind::Unsigned: return fmt::format("integer `{}`", v.u);
      case Kind::Negative: return fmt::format("integer `{}`", v.i);
      case Kind::Float: return fmt::format("floating point `{}`", float_text(v.d));
      case Kind::String: return "string " + quote_text(v.text);
      case Kind::Object: return "map";
      case Kind::Array: return "sequence";
    }
    return "value";
  }

  bool scalar(Value v);
  bool open(Kind kind);
  bool close();
  bool member_value(Member m, Value& v);

  // Position of the last character the reader consumed. A number is only
  // known to end once the character after it has been read.
  std::size_t consumed(bool number) const {
    std::size_t n = static_cast<std::size_t>(*furthest_ - text_.data());
    if (number) {
      while (n > 0 && std::string_view("0123456789.eE+-").find(text_[n - 1]) == std::string_view::npos) --n;
    }
    return n;
  }
  bool fail_here(std::string_view message, bool number = false) {
    set_failure(message, consumed(number));
    return false;
  }
  // Index of the first character of the token that ends at index `last`.
  std::size_t token_start(std::size_t last) const {
    if (std::string_view("{}[],:").find(text_[last]) != std::string_view::npos) return last;
    if (text_[last] == '"') {
      for (std::size_t k = last; k-- > 0;) {
        if (text_[k] != '"') continue;
        std::size_t backslashes = 0;
        while (k > backslashes && text_[k - 1 - backslashes] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return k;
      }
      return last;
    }
    std::size_t k = last;
    while (k > 0 && std::string_view("{}[],:\" \t\r\n").find(text_[k - 1]) == std::string_view::npos) --k;
    return k;
  }
  // `through` is the count of bytes up to and including the fault; a value
  // past the end of the text means the fault is the end itself.
  void set_failure(std::string_view message, std::size_t through);

  std::string_view text_;
  const char** furthest_;
  RawTokenResponse record_;
  std::string failure_;
  Mode mode_ = Mode::Root;
  std::size_t skip_depth_ = 0;  // > 0 while passing over the value of another member
  Member pending_ = Member::None;
  std::array<bool, 5> seen_{};
  std::size_t elements_ = 0;
};

void RecordReader::set_failure(std::string_view message, std::size_t through) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  const bool at_end = through > text_.size();
  const std::size_t fault = at_end ? text_.size() : (through == 0 ? 0 : through - 1);
  for (std::size_t k = 0; k < fault; ++k) {
    if (text_[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  const std::size_t column = (at_end || through == 0) ? fault - line_start : fault - line_start + 1;
  failure_ = fmt::format("{} at line {} column {}", message, line, column);
}

bool RecordReader::key(string_t& name) {
  if (skip_depth_ > 0 || mode_ != Mode::Object) return true;
  pending_ = Member::None;
  for (std::size_t k = 0; k < kMemberNames.size(); ++k) {
    if (name == kMemberNames[k]) {
      if (seen_[k]) return fail_here(fmt::format("duplicate field `{}`", kMemberNames[k]));
      seen_[k] = true;
      pending_ = static_cast<Member>(k);
    }
  }
  return true;
}

bool RecordReader::scalar(Value v) {
  const bool number = v.kind == Kind::Unsigned || v.kind == Kind::Negative || v.kind == Kind::Float;
  if (skip_depth_ > 0) return true;
  switch (mode_) {
    case Mode::Root:
      return fail_here(fmt::format("invalid type: {}, expected {}", describe(v), kRecord), number);
    case Mode::Object:
      if (pending_ == Member::None) return true;
      return member_value(pending_, v) || fail_here(take_failure(), number);
    case Mode::Array:
      if (elements_ >= 5) return fail_here("trailing characters", number);
      if (!member_value(static_cast<Member>(elements_), v)) return fail_here(take_failure(), number);
      ++elements_;
      return true;
    case Mode::Done: break;
  }
  return fail_here("trailing characters", number);
}

bool RecordReader::open(Kind kind) {
  if (skip_depth_ > 0) {
    ++skip_depth_;
    return true;
  }
  Value v{kind, {}};
  switch (mode_) {
    case Mode::Root:
      mode_ = kind == Kind::Object ? Mode::Object : Mode::Array;
      return true;
    case Mode::Object:
      if (pending_ == Member::None) {
        skip_depth_ = 1;
        return true;
      }
      return member_value(pending_, v) || fail_here(take_failure());
    case Mode::Array:
      if (elements_ >= 5) return fail_here("trailing characters");
      return member_value(static_cast<Member>(elements_), v) || fail_here(take_failure());
    case Mode::Done: break;
  }
  return fail_here("trailing characters");
}

bool RecordReader::close() {
  if (skip_depth_ > 0) {
    --skip_depth_;
    return true;
  }
  if (mode_ == Mode::Array && elements_ < 5) {
    return fail_here(fmt::format("invalid length {}, expected {}", elements_, kRecordArray));
  }
  mode_ = Mode::Done;
  return true;
}

// Applies a member's rule to a value. On a refusal it leaves the bare message
// in failure_ (the caller adds the position) and returns false.
bool RecordReader::member_value(Member m, Value& v) {
  if (v.kind == Kind::Null) return true;  // none, the same as absent
  if (m == Member::ExpiresIn) {
    if (v.kind == Kind::Unsigned) {
      record_.expires_in = v.u;
      return true;
    }
    if (v.kind == Kind::Negative) {
      failure_ = fmt::format("invalid value: {}, expected u64", describe(v));
    } else {
      failure_ = fmt::format("invalid type: {}, expected u64", describe(v));
    }
    return false;
  }
  if (v.kind != Kind::String) {
    failure_ = fmt::format("invalid type: {}, expected a string", describe(v));
    return false;
  }
  switch (m) {
    case Member::AccessToken: record_.access_token = std::move(v.text); break;
    case Member::RefreshToken: record_.refresh_token = std::move(v.text); break;
    case Member::Error: record_.error = std::move(v.text); break;
    case Member::ErrorDescription: record_.error_description = std::move(v.text); break;
    case Member::ExpiresIn:
    case Member::None: break;
  }
  return true;
}

// Words a syntax error of the JSON reader the way this reader reports faults.
// The reader's message names its context ("while parsing object key") and
// either the token it found ("unexpected '}'") or the lexer's complaint.
bool RecordReader::parse_error(std::size_t position, const std::string& /*last_token*/,
                               const nlohmann::detail::exception& ex) {
  const std::string_view what = ex.what();
  std::string_view context;
  std::string_view detail;
  if (const auto at = what.find("while parsing "); at != std::string_view::npos) {
    const auto rest = what.substr(at + 14);
    const auto dash = rest.find(" - ");
    context = rest.substr(0, dash);
    if (dash != std::string_view::npos) detail = rest.substr(dash + 3);
  }
  const bool at_end = position > text_.size();
  const auto unexpected = [&](std::string_view token) { return detail.starts_with(fmt::format("unexpected {}", token)); };
  const bool in_record_array = mode_ == Mode::Array && skip_depth_ == 0 && elements_ >= 5;

  // For a token it did not expect, the reader has read the whole token; the
  // fault is its first character.
  if (detail.starts_with("unexpected ") && !at_end && position > 0) position = token_start(position - 1) + 1;
  std::string_view message = "expected value";
  if (ex.id == 406) {
    message = "number out of range";
  } else if (mode_ == Mode::Done && !at_end) {
    message = "trailing characters";
  } else if (detail.starts_with("unexpected ")) {
    if (unexpected("end of input")) {
      message = context == "value"   ? "EOF while parsing a value"
                : context == "array" ? "EOF while parsing a list"
                                     : "EOF while parsing an object";
    } else if (context == "value") {
      message = unexpected("']'") ? "trailing comma" : "expected value";
    } else if (context == "object key") {
      message = unexpected("'}'") ? "trailing comma" : "key must be a string";
    } else if (context == "object separator") {
      message = "expected `:`";
    } else if (context == "object") {
      message = "expected `,` or `}`";
    } else if (context == "array") {
      message = in_record_array ? "trailing characters" : "expected `,` or `]`";
    }
  } else if (detail.starts_with("invalid string: control character")) {
    message = "control character (\\u0000-\\u001F) found while parsing a string";
  } else if (detail.starts_with("invalid string: missing closing quote") || (at_end && detail.starts_with("invalid string"))) {
    message = "EOF while parsing a string";
  } else if (detail.starts_with("invalid string: surrogate")) {
    message = "lone leading surrogate in hex escape";
  } else if (detail.starts_with("invalid string: ill-formed UTF-8")) {
    message = "invalid unicode code point";
  } else if (detail.starts_with("invalid string")) {
    message = "invalid escape";
  } else if (detail.starts_with("invalid number")) {
    message = at_end ? "EOF while parsing a value" : "invalid number";
  } else if (detail.starts_with("invalid literal")) {
    // The reader's token text is unreliable here; look at the word itself.
    std::size_t word = std::min(position == 0 ? 0 : position - 1, text_.size());
    while (word > 0 && text_[word - 1] >= 'a' && text_[word - 1] <= 'z') --word;
    const bool ident = word < text_.size() && std::string_view("tfn").find(text_[word]) != std::string_view::npos;
    if (at_end && ident) {
      message = "EOF while parsing a value";
    } else if (context == "value") {
      message = ident ? "expected ident" : "expected value";
    } else if (context == "object key") {
      message = "key must be a string";
    } else if (context == "object separator") {
      message = "expected `:`";
    } else if (context == "object") {
      message = "expected `,` or `}`";
    } else if (context == "array") {
      message = in_record_array ? "trailing characters" : "expected `,` or `]`";
    }
  }
  set_failure(message, position);
  return false;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<RawTokenResponse, std::string> read_raw_token_response(std::string_view text) {
  const char* furthest = text.data();
  RecordReader reader(text, &furthest);

  // The first character picks the form. The JSON reader would pass over a
  // byte-order mark, which is not white space here.
  std::size_t first = 0;
  while (first < text.size() && is_json_space(text[first])) ++first;
  if (first == text.size()) {
    reader.fail_before_reading("EOF while parsing a value", text.size());
    return std::unexpected(reader.take_failure());
  }
  if (std::string_view("{[\"-0123456789tfn").find(text[first]) == std::string_view::npos) {
    reader.fail_before_reading("expected value", first);
    return std::unexpected(reader.take_failure());
  }

  CountingIterator begin(text.data(), &furthest);
  CountingIterator end(text.data() + text.size(), &furthest);
  const bool ok = Json::sax_parse(begin, end, &reader, Json::input_format_t::json, true, false);
  if (!ok || reader.failed()) {
    std::string failure = reader.take_failure();
    if (failure.empty()) failure = "expected value at line 1 column 1";
    return std::unexpected(std::move(failure));
  }
  return std::move(reader.record());
}

}  // namespace ostrafel::aad
