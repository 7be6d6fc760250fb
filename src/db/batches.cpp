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

std::vector<SqlBatch> split_batches(std::string_view script) {
  std::vector<SqlBatch> batches;
  std::size_t batch_start = 0;
  bool line_start = true;
  Mode mode = Mode::Normal;
  char closing = 0;               // the closing character of a quoted mode
  std::uint64_t comment_depth = 0;
  std::size_t i = 0;
  const std::size_t n = script.size();

  while (i < n) {
    const char c = script[i];
    switch (mode) {
      case Mode::Normal: {
        if (line_start && is_g(c)) {
          const std::size_t line_end = std::min(script.find('\n', i), n);
          if (const auto count = go_line_count(script.substr(i, line_end - i))) {
            push_batch(script.substr(batch_start, i - batch_start), batches, *count);
            i = line_end < n ? line_end + 1 : n;
            batch_start = i;
            line_start = true;
            continue;
          }
        }
        if (c == '\n') {
          line_start = true;
          ++i;
        } else if (c == '\'' || c == '"' || c == '[') {
          mode = c == '\'' ? Mode::SingleQuoted : c == '"' ? Mode::DoubleQuoted : Mode::Bracketed;
          closing = c == '[' ? ']' : c;
          line_start = false;
          ++i;
        } else if (c == '-' && i + 1 < n && script[i + 1] == '-') {
          mode = Mode::LineComment;
          i += 2;
        } else if (c == '/' && i + 1 < n && script[i + 1] == '*') {
          mode = Mode::BlockComment;
          comment_depth = 1;
          i += 2;
        } else {
          const ScannedChar sc = scan_char(script, i);
          if (!is_space_char(sc.cp)) line_start = false;
          i += sc.bytes;
        }
        break;
      }
      case Mode::SingleQuoted:
      case Mode::DoubleQuoted:
      case Mode::Bracketed: {
        if (c == closing) {
          if (i + 1 < n && script[i + 1] == closing) {
            i += 2;  // a doubled closing character stays inside
          } else {
            mode = Mode::Normal;
            line_start = false;
            ++i;
          }
        } else {
          if (c == '\n') line_start = false;
          ++i;
        }
        break;
      }
      case Mode::LineComment: {
        if (c == '\n') {
          mode = Mode::Normal;
          line_start = true;
        }
        ++i;
        break;
      }
      case Mode::BlockComment: {
        if (c == '/' && i + 1 < n && script[i + 1] == '*') {
          ++comment_depth;
          i += 2;
        } else if (c == '*' && i + 1 < n && script[i + 1] == '/') {
          i += 2;
          if (--comment_depth == 0) {
            mode = Mode::Normal;
            line_start = false;
          }
        } else {
          if (c == '\n') line_start = false;
          ++i;
        }
        break;
      }
    }
  }
  push_batch(script.substr(batch_start), batches, 1);
  return batches;
}

}  // namespace ostrafel::db
