// Splitting scripts at GO lines: one pass over the text with just enough of
// SQL Server's lexical structure (strings, quoted and bracketed names, line
// and nested block comments) to know where a line really starts. Everything
// between two GO lines is copied unchanged, so a batch is a slice of the text.

#include "src/db/batches.hpp"

#include "src/db/scan_chars.hpp"

namespace ostrafel::db {
namespace {

enum class Mode { Normal, SingleQuoted, DoubleQuoted, Bracketed, LineComment, BlockComment };

bool is_g(char c) { return c == 'G' || c == 'g'; }
bool is_o(char c) { return c == 'O' || c == 'o'; }

// Reads an unsigned 64-bit decimal number; none when it does not fit.
std::optional<std::uint64_t> parse_count(std::string_view digits) {
  std::uint64_t value = 0;
  for (char d : digits) {
    const std::uint64_t digit = static_cast<std::uint64_t>(d - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string_view leading_digits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

std::optional<std::uint64_t> go_line_count(std::string_view line) {
  if (line.size() < 2 || !is_g(line[0]) || !is_o(line[1])) return std::nullopt;
  if (line.size() == 2) return 1;
  const ScannedChar third = scan_char(line, 2);
  if (!is_space_char(third.cp) && third.cp != ';') return std::nullopt;

  std::string_view rest = trim_start_space(line.substr(2));
  std::uint64_t count = 1;
  if (const std::string_view digits = leading_digits(rest); !digits.empty()) {
    const auto parsed = parse_count(digits);
    if (!parsed || *parsed == 0) return std::nullopt;
    count = *parsed;
    rest = trim_start_space(rest.substr(digits.size()));
  }
  if (rest.empty()) return count;
  if (rest.front() == ';') {
    rest = trim_start_space(rest.substr(1));
    if (rest.empty()) return count;
  }
  if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') return count;
  return std::nullopt;
}

void push_batch(std::string_view text, std::vector<SqlBatch>& batches, std::uint64_t repeat) {
  const std::string_view kept = trim_end_space(text);
  if (kept.empty()) return;
  batches.push_back(SqlBatch{std::string(kept), repeat});
}

namespace {

// One pass over a script, each lexical mode a step of its own; a GO line
// at the start of a line ends the batch before it.
class BatchSplitter {
 public:
  explicit BatchSplitter(std::string_view script) : script_(script), n_(script.size()) {}

  std::vector<SqlBatch> split() && {
    while (i_ < n_) {
      switch (mode_) {
        case Mode::Normal: normal(); break;
        case Mode::SingleQuoted:
        case Mode::DoubleQuoted:
        case Mode::Bracketed: quoted(); break;
        case Mode::LineComment: line_comment(); break;
        case Mode::BlockComment: block_comment(); break;
      }
    }
    push_batch(script_.substr(batch_start_), batches_, 1);
    return std::move(batches_);
  }

 private:
  bool next_is(char c) const { return i_ + 1 < n_ && script_[i_ + 1] == c; }

  // Whether a GO line starts at i_; if so the batch before it is pushed and
  // the line consumed.
  bool take_go_line() {
    const std::size_t line_end = std::min(script_.find('\n', i_), n_);
    const auto count = go_line_count(script_.substr(i_, line_end - i_));
    if (!count) return false;
    push_batch(script_.substr(batch_start_, i_ - batch_start_), batches_, *count);
    i_ = line_end < n_ ? line_end + 1 : n_;
    batch_start_ = i_;
    line_start_ = true;
    return true;
  }

  void normal() {
    const char c = script_[i_];
    if (line_start_ && is_g(c) && take_go_line()) return;
    if (c == '\n') {
      line_start_ = true;
      ++i_;
    } else if (c == '\'' || c == '"' || c == '[') {
      mode_ = c == '\'' ? Mode::SingleQuoted : c == '"' ? Mode::DoubleQuoted : Mode::Bracketed;
      closing_ = c == '[' ? ']' : c;
      line_start_ = false;
      ++i_;
    } else if (c == '-' && next_is('-')) {
      mode_ = Mode::LineComment;
      i_ += 2;
    } else if (c == '/' && next_is('*')) {
      mode_ = Mode::BlockComment;
      comment_depth_ = 1;
      i_ += 2;
    } else {
      const ScannedChar sc = scan_char(script_, i_);
      if (!is_space_char(sc.cp)) line_start_ = false;
      i_ += sc.bytes;
    }
  }

  void quoted() {
    const char c = script_[i_];
    if (c == closing_) {
      if (next_is(closing_)) {
        i_ += 2;  // a doubled closing character stays inside
      } else {
        mode_ = Mode::Normal;
        line_start_ = false;
        ++i_;
      }
    } else {
      if (c == '\n') line_start_ = false;
      ++i_;
    }
  }

  void line_comment() {
    if (script_[i_] == '\n') {
      mode_ = Mode::Normal;
      line_start_ = true;
    }
    ++i_;
  }

  void block_comment() {
    const char c = script_[i_];
    if (c == '/' && next_is('*')) {
      ++comment_depth_;
      i_ += 2;
    } else if (c == '*' && next_is('/')) {
      i_ += 2;
      if (--comment_depth_ == 0) {
        mode_ = Mode::Normal;
        line_start_ = false;
      }
    } else {
      if (c == '\n') line_start_ = false;
      ++i_;
    }
  }

  const std::string_view script_;
  const std::size_t n_;
  std::vector<SqlBatch> batches_;
  std::size_t batch_start_ = 0;
  std::size_t i_ = 0;
  bool line_start_ = true;
  Mode mode_ = Mode::Normal;
  char closing_ = 0;  // the closing character of a quoted mode
  std::uint64_t comment_depth_ = 0;
};

}  // namespace

std::vector<SqlBatch> split_batches(std::string_view script) { return BatchSplitter(script).split(); }

}  // namespace ostrafel::db
