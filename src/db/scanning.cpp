// The USE-target scanner and the read-only test.

#include "src/db/scanning.hpp"

#include "src/db/batches.hpp"
#include "src/db/scan_chars.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace ostrafel::db {
namespace {

constexpr std::array<std::string_view, 11> kReadOnlyLeadingWords = {
    "SET", "WITH", "SHOW", "DESC", "TABLE", "SELECT", "VALUES", "PRAGMA", "EXPLAIN", "DECLARE", "DESCRIBE"};

constexpr std::array<std::string_view, 20> kWritingWords = {
    "USE",    "INTO",   "DROP",   "EXEC",   "DENY",   "DBCC",   "KILL",    "BULK",    "MERGE",   "ALTER",
    "GRANT",  "INSERT", "UPDATE", "DELETE", "CREATE", "REVOKE", "BACKUP",  "EXECUTE", "RESTORE", "TRUNCATE"};

std::string ascii_upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_one_of(std::string_view upper, std::span<const std::string_view> words) {
  return std::find(words.begin(), words.end(), upper) != words.end();
}

// The end of the word that starts at `at`.
std::size_t word_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const ScannedChar c = scan_char(text, at);
    if (!is_word_char(c.cp)) break;
    at += c.bytes;
  }
  return at;
}

// ---- find_use_database ----

// Skips a string literal whose opening quote is at `at`; returns the position
// after it.
std::size_t skip_string_literal(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (true) {
    const std::size_t q = text.find('\'', i);
    if (q == std::string_view::npos) return text.size();
    if (q + 1 < text.size() && text[q + 1] == '\'') {
      i = q + 2;
      continue;
    }
    return q + 1;
  }
}

struct Target {
  std::optional<std::string> name;
  std::size_t resume;  // where scanning goes on
};

// Reads the target of a USE whose word ends at `after_use`.
Target read_use_target(std::string_view text, std::size_t after_use) {
  std::size_t i = after_use;
  while (i < text.size()) {
    const ScannedChar c = scan_char(text, i);
    if (!is_space_char(c.cp)) break;
    i += c.bytes;
  }
  if (i == after_use || i >= text.size()) return {std::nullopt, after_use};

  const char first = text[i];
  if (first == '"') {
    if (i + 1 >= text.size()) return {std::nullopt, i + 1};
    const std::size_t close = text.find('"', i + 1);
    const std::size_t end = close == std::string_view::npos ? text.size() : close;
    std::string name(text.substr(i + 1, end - i - 1));
    const std::size_t resume = close == std::string_view::npos ? text.size() : close + 1;
    if (name.empty()) return {std::nullopt, resume};
    return {std::move(name), resume};
  }
  if (first == '[') {
    if (i + 1 >= text.size()) return {std::nullopt, i + 1};
    std::string name;
    std::size_t j = i + 1;
    while (j < text.size()) {
      if (text[j] == ']') {
        if (j + 1 < text.size() && text[j + 1] == ']') {
          name.push_back(']');
          j += 2;
          continue;
        }
        break;
      }
      name.push_back(text[j]);
      ++j;
    }
    const std::size_t resume = j < text.size() ? j + 1 : text.size();
    if (name.empty()) return {std::nullopt, resume};
    return {std::move(name), resume};
  }
  std::size_t j = i;
  while (j < text.size()) {
    const ScannedChar c = scan_char(text, j);
    if (is_space_char(c.cp) || c.cp == ';') break;
    j += c.bytes;
  }
  if (j == i) return {std::nullopt, j};
  return {std::string(text.substr(i, j - i)), j};
}

// ---- is_read_only_sql ----

// A copy of `text` with literals, quoted names and comments blanked: every
// blanked character becomes one space.
std::string mask_literals_and_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Blanks the characters of [from, to).
  const auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to;) {
      k += scan_char(text, k).bytes;
      out.push_back(' ');
    }
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    std::size_t end = 0;  // end of a blanked span, 0 when none starts here
    if (c == '[' || c == '\'') {
      const char close = c == '[' ? ']' : '\'';
      std::size_t j = i + 1;
      end = n;
      while (j < n) {
        const std::size_t q = text.find(close, j);
        if (q == std::string_view::npos) break;
        if (q + 1 < n && text[q + 1] == close) {
          j = q + 2;
          continue;
        }
        end = q + 1;
        break;
      }
    } else if (c == '"' || c == '`') {
      const std::size_t q = text.find(c, i + 1);
      end = q == std::string_view::npos ? n : q + 1;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const std::size_t lf = text.find('\n', i);
      end = lf == std::string_view::npos ? n : lf;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t close = text.find("*/", i + 2);
      end = close == std::string_view::npos ? n : close + 2;
    }
    if (end != 0) {
      blank(i, end);
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

enum class Verdict { Skipped, Passed, Failed };

Verdict judge_statement(std::string_view piece) {
  piece = trim_start_space(trim_end_space(piece));
  if (piece.empty()) return Verdict::Skipped;
  bool first = true;
  std::size_t i = 0;
  while (i < piece.size()) {
    const ScannedChar c = scan_char(piece, i);
    if (!is_word_char(c.cp)) {
      i += c.bytes;
      continue;
    }
    const std::size_t end = word_end(piece, i);
    const std::string upper = ascii_upper(piece.substr(i, end - i));
    if (first && !is_one_of(upper, kReadOnlyLeadingWords)) return Verdict::Failed;
    if (is_one_of(upper, kWritingWords)) return Verdict::Failed;
    first = false;
    i = end;
  }
  return first ? Verdict::Failed : Verdict::Passed;  // a statement without any word
}

// The read-only test of one batch; none when the batch holds no statement.
std::optional<bool> batch_is_read_only(std::string_view batch) {
  const std::string masked = mask_literals_and_comments(batch);
  bool passed = false;
  std::size_t start = 0;
  while (start <= masked.size()) {
    std::size_t semi = masked.find(';', start);
    if (semi == std::string::npos) semi = masked.size();
    const Verdict v = judge_statement(std::string_view(masked).substr(start, semi - start));
    if (v == Verdict::Failed) return false;
    if (v == Verdict::Passed) passed = true;
    start = semi + 1;
  }
  if (!passed) return std::nullopt;
  return true;
}

}  // namespace

std::optional<std::string> find_use_database(std::string_view sql) {
  std::optional<std::string> answer;
  bool statement_start = true;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    const char c = sql[i];
    if (c == ';') {
      statement_start = true;
      ++i;
    } else if (c == '\'') {
      i = skip_string_literal(sql, i);
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const std::size_t close = sql.find("*/", i + 2);
      i = close == std::string_view::npos ? n : close + 2;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const std::size_t lf = sql.find('\n', i);
      i = lf == std::string_view::npos ? n : lf;
    } else {
      const ScannedChar sc = scan_char(sql, i);
      if (is_space_char(sc.cp)) {
        i += sc.bytes;
      } else if (is_letter_char(sc.cp) || sc.cp == '_') {
        const std::size_t end = word_end(sql, i);
        std::size_t resume = end;
        if (statement_start && end - i == 3 && ascii_upper(sql.substr(i, 3)) == "USE" && end < n) {
          Target target = read_use_target(sql, end);
          if (target.name) answer = std::move(target.name);
          resume = target.resume;
        }
        statement_start = false;
        i = resume;
      } else {
        statement_start = false;
        i += sc.bytes;
      }
    }
  }
  return answer;
}

bool is_read_only_sql(std::string_view sql) {
  bool passed = false;
  for (const SqlBatch& batch : split_batches(sql)) {
    const std::optional<bool> verdict = batch_is_read_only(batch.sql);
    if (verdict == false) return false;
    if (verdict == true) passed = true;
  }
  return passed;
}

}  // namespace ostrafel::db
