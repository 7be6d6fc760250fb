#include "src/db/mysql/statements.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace ostrafel::db {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Just past a quoted part opened at `at`, or the end of the text when it stays open.
std::size_t quoted_end(std::string_view sql, std::size_t at, bool backslash) {
  const char close = sql[at];
  std::size_t i = at + 1;
  while (i < sql.size()) {
    if (backslash && sql[i] == '\\') {
      i += 2;
    } else if (sql[i] == close) {
      if (i + 1 < sql.size() && sql[i + 1] == close) {
        i += 2;
      } else {
        return i + 1;
      }
    } else {
      ++i;
    }
  }
  return sql.size();
}

bool opens_dash_comment(std::string_view sql, std::size_t i) {
  if (sql.substr(i, 2) != "--") return false;
  if (i + 2 >= sql.size()) return true;
  const auto after = static_cast<unsigned char>(sql[i + 2]);
  return after <= 0x20 || after == 0x7F;
}

// The length of the opening mark of an executable comment at `i` ("/*!",
// "/*M!"), or 0.
std::size_t executable_mark(std::string_view sql, std::size_t i) {
  if (sql.substr(i, 3) == "/*!") return 3;
  if (sql.substr(i, 4) == "/*M!") return 4;
  return 0;
}

// Just past the comment that starts at `i`, or `i` when none does.
std::size_t comment_end(std::string_view sql, std::size_t i) {
  if (sql[i] == '#' || opens_dash_comment(sql, i)) {
    const std::size_t lf = sql.find('\n', i);
    return lf == std::string_view::npos ? sql.size() : lf;
  }
  if (sql.substr(i, 2) == "/*" && executable_mark(sql, i) == 0) {
    const std::size_t close = sql.find("*/", i + 2);
    return close == std::string_view::npos ? sql.size() : close + 2;
  }
  return i;
}

// Whether the statement at `at` begins with the word CALL, past white space and comments.
bool starts_with_call(std::string_view sql, std::size_t at) {
  while (at < sql.size()) {
    if (is_space(sql[at])) {
      ++at;
    } else if (const std::size_t end = comment_end(sql, at); end != at) {
      at = end;
    } else {
      break;
    }
  }
  std::size_t end = at;
  while (end < sql.size() && is_letter(sql[end])) ++end;
  if (end - at != 4) return false;
  std::string word(sql.substr(at, 4));
  std::transform(word.begin(), word.end(), word.begin(), [](char c) { return static_cast<char>(c & ~0x20); });
  return word == "CALL" && (end == sql.size() || !(is_letter(sql[end]) || sql[end] == '_' ||
                                                   (sql[end] >= '0' && sql[end] <= '9')));
}

}  // namespace

std::vector<MySqlStatementStart> mysql_statement_starts(std::string_view sql, bool backslash_escapes) {
  std::vector<MySqlStatementStart> starts;
  std::size_t line = 1;
  std::size_t counted = 0;  // the line breaks before here are in `line`
  const auto line_of = [&](std::size_t offset) {
    for (; counted < offset; ++counted) {
      if (sql[counted] == '\n' || (sql[counted] == '\r' && (counted + 1 >= sql.size() || sql[counted + 1] != '\n'))) {
        ++line;
      }
    }
    return line;
  };
  bool in_executable = false;  // inside "/*! … */", whose text runs
  std::size_t piece = 0;       // where the statement being read began
  const auto end_piece = [&](std::size_t end) {
    std::size_t first = piece;
    while (first < end && is_space(sql[first])) ++first;
    if (first < end) starts.push_back({first, line_of(first), starts_with_call(sql, first)});
  };
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      i = quoted_end(sql, i, backslash_escapes);
    } else if (c == '`') {
      i = quoted_end(sql, i, false);
    } else if (c == ';') {
      end_piece(i);
      piece = ++i;
    } else if (in_executable && sql.substr(i, 2) == "*/") {
      in_executable = false;
      i += 2;
    } else if (const std::size_t mark = executable_mark(sql, i); mark != 0) {
      in_executable = true;
      i += mark;
    } else if (const std::size_t end = comment_end(sql, i); end != i) {
      i = end;
    } else {
      ++i;
    }
  }
  end_piece(sql.size());
  return starts;
}

std::string mysql_statement_failure(std::string_view message, const std::vector<MySqlStatementStart>& starts,
                                    std::size_t failed) {
  if (failed < 1 || failed > starts.size()) return std::string(message);
  // A procedure answers a result of its own for each of its statements, so
  // the count of answered results says nothing about which statement failed
  // once a CALL ran.
  for (std::size_t s = 0; s < failed; ++s) {
    if (starts[s].is_call) return std::string(message);
  }
  std::string text(message);
  constexpr std::string_view kAtLine = " at line ";
  if (const std::size_t at = text.rfind(kAtLine); at != std::string::npos) {
    const std::string_view digits = std::string_view(text).substr(at + kAtLine.size());
    std::size_t line = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), line);
    if (error == std::errc() && end == digits.data() + digits.size() && line >= 1) {
      text = fmt::format("{}{}{}", text.substr(0, at), kAtLine, starts[failed - 1].line + line - 1);
    }
  }
  if (starts.size() < 2) return text;
  if (failed == 1) return fmt::format("Statement 1 of {} failed: {}", starts.size(), text);
  if (failed == 2) return fmt::format("Statement 2 of {} failed (statement 1 ran before it): {}", starts.size(), text);
  return fmt::format("Statement {} of {} failed (statements 1 to {} ran before it): {}", failed, starts.size(),
                     failed - 1, text);
}

}  // namespace ostrafel::db
