// The USE-target scanner and the read-only test.

#include "src/db/scanning.hpp"

#include "src/db/batches.hpp"
#include "src/db/scan_chars.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

namespace ostrafel::db {
namespace {

constexpr std::array<std::string_view, 11> kReadOnlyLeadingWords = {
    "SET", "WITH", "SHOW", "DESC", "TABLE", "SELECT", "VALUES", "PRAGMA", "EXPLAIN", "DECLARE", "DESCRIBE"};

constexpr std::array<std::string_view, 22> kWritingWords = {
    "USE",    "INTO",   "DROP",   "EXEC",   "DENY",    "DBCC",    "KILL",      "BULK",     "MERGE",    "ALTER",
    "GRANT",  "INSERT", "UPDATE", "DELETE", "CREATE",  "REVOKE",  "BACKUP",    "EXECUTE",  "RESTORE",  "TRUNCATE",
    "UPDATETEXT", "WRITETEXT"};

// The session settings that change how later text is read: a SET of one
// makes the text not read-only.
constexpr std::array<std::string_view, 2> kLexisSettingWords = {"SQL_MODE", "STANDARD_CONFORMING_STRINGS"};

// The words that may stand before "(" in read-only text: keywords followed
// by a parenthesis, type names with a length or precision, and the built-in
// functions known to change nothing. Any other name before "(" is a call of
// a function that may write.
constexpr std::array<std::string_view, 47> kParenthesisedKeywords = {
    "AS",       "IN",       "EXISTS",     "VALUES",    "FROM",      "JOIN",     "ON",      "USING",
    "WHERE",    "AND",      "OR",         "NOT",       "SELECT",    "OVER",     "FILTER",  "GROUP",
    "BY",       "HAVING",   "WHEN",       "THEN",      "ELSE",      "CASE",     "BETWEEN", "LIKE",
    "ANY",      "ALL",      "SOME",       "ARRAY",     "ROW",       "UNION",    "EXCEPT",  "INTERSECT",
    "LATERAL",  "LIMIT",    "OFFSET",     "DISTINCT",  "PARTITION", "EXPLAIN",  "IS",      "MATERIALIZED",
    "GROUPING", "SETS",     "CUBE",       "ROLLUP",    "IF",        "MATCH",    "AGAINST"};
constexpr std::array<std::string_view, 21> kSizedTypeNames = {
    "CHAR",    "CHARACTER", "VARCHAR",  "NCHAR",   "NVARCHAR", "VARYING", "NUMERIC",
    "DECIMAL", "DEC",       "FLOAT",    "DOUBLE",  "BIT",      "VARBIT",  "TIMESTAMP",
    "TIME",    "DATETIME",  "DATETIME2", "BINARY", "VARBINARY", "INTERVAL", "INT"};
constexpr std::array<std::string_view, 64> kReadOnlyFunctions = {
    "COUNT",       "SUM",          "AVG",          "MIN",          "MAX",          "NOW",
    "COALESCE",    "NULLIF",       "GREATEST",     "LEAST",        "ABS",          "ROUND",
    "FLOOR",       "CEIL",         "CEILING",      "MOD",          "POWER",        "SQRT",
    "LENGTH",      "CHAR_LENGTH",  "LEN",          "LOWER",        "UPPER",        "TRIM",
    "LTRIM",       "RTRIM",        "SUBSTRING",    "SUBSTR",       "REPLACE",      "CONCAT",
    "CONCAT_WS",   "LEFT",         "RIGHT",        "POSITION",     "LPAD",         "RPAD",
    "CAST",        "CONVERT",      "EXTRACT",      "TO_CHAR",      "DATE_TRUNC",   "DATE_FORMAT",
    "CURRENT_TIMESTAMP", "CURRENT_DATE", "GETDATE", "SYSDATETIME", "VERSION",     "DATABASE",
    "CURRENT_USER", "CURRENT_SETTING", "CONNECTION_ID", "PG_BACKEND_PID", "PG_SLEEP", "SLEEP",
    "ROW_NUMBER",  "RANK",         "DENSE_RANK",   "STRING_AGG",   "ARRAY_AGG",    "GROUP_CONCAT",
    "IFNULL",      "ISNULL",       "UNNEST",       "GENERATE_SERIES"};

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
  if (first == '[' || first == '`') {
    // [name] with "]]" for a "]" inside; MySQL's `name` with "``" for a "`".
    const char close = first == '[' ? ']' : '`';
    if (i + 1 >= text.size()) return {std::nullopt, i + 1};
    std::string name;
    std::size_t j = i + 1;
    while (j < text.size()) {
      if (text[j] == close) {
        if (j + 1 < text.size() && text[j + 1] == close) {
          name.push_back(close);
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

// What a kind's lexer treats as literals, quoted names and comments.
struct Lexis {
  bool hash_comments = false;        // MySQL: "#" to the end of the line
  bool dash_needs_space = false;     // MySQL: "--" only before white space or a control character
  bool backslash_quotes = false;     // a backslash escapes inside '…' (and "…" where it is a string)
  bool double_quoted_strings = false;  // MySQL without ANSI_QUOTES: "…" is a string, not a name
  bool escape_strings = false;       // PostgreSQL: a backslash escapes inside E'…'
  bool dollar_quotes = false;        // PostgreSQL: $$ … $$ and $tag$ … $tag$
  bool brackets = false;             // SQL Server, SQLite: [name]
  bool doubled_bracket = false;      // SQL Server: "]]" inside a bracketed name
  bool nested_comments = false;      // SQL Server, PostgreSQL: /* /* */ */
  bool executable_comments = false;  // MySQL: the text of /*! … */ runs
  bool cr_ends_line_comment = false;  // PostgreSQL: a lone CR ends a "--" comment as LF does
};

// The kind's lexis with a session's settings: `backslashes` stands for
// PostgreSQL's standard_conforming_strings off or MySQL's backslash escapes,
// `ansi_quotes` for MySQL's ANSI_QUOTES.
Lexis lexis_of(store::DbKind kind, bool backslashes, bool ansi_quotes) {
  Lexis l;
  switch (kind) {
    case store::DbKind::SqlServer:
      l.brackets = true;
      l.doubled_bracket = true;
      l.nested_comments = true;
      break;
    case store::DbKind::Postgres:
      l.backslash_quotes = backslashes;
      l.escape_strings = true;
      l.dollar_quotes = true;
      l.nested_comments = true;
      l.cr_ends_line_comment = true;
      break;
    case store::DbKind::MySql:
      l.hash_comments = true;
      l.dash_needs_space = true;
      l.backslash_quotes = backslashes;
      l.double_quoted_strings = !ansi_quotes;
      l.executable_comments = true;
      break;
    case store::DbKind::Sqlite: l.brackets = true; break;
  }
  return l;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// A byte of an identifier as the PostgreSQL and MySQL lexers read one: any
// byte of a multi-byte character counts.
bool is_ident_byte(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_tag_start(char c) { return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

// Where a quoted part opened at `at` by `quote` ends (just past its close),
// or npos when it stays open. A doubled closing character stays inside; so
// does a backslash and the byte after it when `backslash` is set.
std::size_t quoted_end(std::string_view text, std::size_t at, char close, bool doubled, bool backslash) {
  std::size_t i = at + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (backslash && c == '\\') {
      i += 2;
      continue;
    }
    if (c == close) {
      if (doubled && i + 1 < text.size() && text[i + 1] == close) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return std::string_view::npos;
}

std::size_t block_comment_end(std::string_view text, std::size_t at, bool nested) {
  std::size_t depth = 1;
  std::size_t i = at + 2;
  while (i + 1 < text.size()) {
    if (nested && text[i] == '/' && text[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (text[i] == '*' && text[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

// The PostgreSQL dollar-quote tag that opens at `at` ("$$" or "$name$"),
// or an empty view.
std::string_view dollar_tag_at(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  if (i < text.size() && is_tag_start(text[i])) {
    ++i;
    while (i < text.size() && (is_tag_start(text[i]) || is_ascii_digit(text[i]))) ++i;
  }
  if (i < text.size() && text[i] == '$') return text.substr(at, i + 1 - at);
  return {};
}

bool starts_dash_comment(std::string_view text, std::size_t i, const Lexis& l) {
  if (text[i] != '-' || i + 1 >= text.size() || text[i + 1] != '-') return false;
  if (!l.dash_needs_space || i + 2 >= text.size()) return true;
  const unsigned char after = static_cast<unsigned char>(text[i + 2]);
  return after < 0x20 || after == 0x7F || is_space_char(scan_char(text, i + 2).cp);
}

// A copy of `text` with literals, quoted names and comments blanked: every
// blanked character of a literal or comment becomes one space, of a quoted
// name one "_" (so that a quoted name stays a word, and one before "(" a
// call). None when one of them is left open.
std::optional<std::string> mask_literals_and_comments(std::string_view text, const Lexis& l) {
  std::string out;
  out.reserve(text.size());
  // Blanks the characters of [from, to).
  const auto blank_with = [&](std::size_t from, std::size_t to, char filler) {
    for (std::size_t k = from; k < to;) {
      k += scan_char(text, k).bytes;
      out.push_back(filler);
    }
  };
  const auto blank = [&](std::size_t from, std::size_t to) { blank_with(from, to, ' '); };
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    std::size_t end = 0;  // end of a blanked span, 0 when none starts here
    std::size_t name_end = 0;  // end of a quoted name, 0 when none starts here
    if (c == '\'' || (c == '"' && l.double_quoted_strings)) {
      end = quoted_end(text, i, c, true, l.backslash_quotes);
    } else if (c == '"' || c == '`') {
      name_end = quoted_end(text, i, c, true, false);
    } else if (c == '[' && l.brackets) {
      name_end = quoted_end(text, i, ']', l.doubled_bracket, false);
    } else if (starts_dash_comment(text, i, l) || (c == '#' && l.hash_comments)) {
      const std::size_t lf = l.cr_ends_line_comment ? text.find_first_of("\r\n", i) : text.find('\n', i);
      end = lf == npos ? n : lf;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      if (l.executable_comments && i + 2 < n &&
          (text[i + 2] == '!' || (text[i + 2] == 'M' && i + 3 < n && text[i + 3] == '!'))) {
        // Its text runs: only the opening mark and the server version it
        // names ("/*!40101 ...") are passed over.
        std::size_t mark = i + (text[i + 2] == '!' ? 3 : 4);
        for (std::size_t digits = 0; digits < 6 && mark < n && is_ascii_digit(text[mark]); ++digits) ++mark;
        blank(i, mark);
        i = mark;
        continue;
      }
      end = block_comment_end(text, i, l.nested_comments);
    } else if (c == '$' && l.dollar_quotes) {
      const std::string_view tag = dollar_tag_at(text, i);
      if (!tag.empty()) {
        const std::size_t close = text.find(tag, i + tag.size());
        end = close == npos ? npos : close + tag.size();
      }
    } else if (is_ident_byte(c) && c != '$') {
      // A whole word or number: a "$" inside it opens nothing, and a lone E
      // before a quote makes an escape string.
      std::size_t j = i;
      while (j < n && is_ident_byte(text[j])) ++j;
      if (l.escape_strings && j == i + 1 && (c == 'E' || c == 'e') && j < n && text[j] == '\'') {
        end = quoted_end(text, j, '\'', true, true);
      } else {
        out.append(text.substr(i, j - i));
        i = j;
        continue;
      }
    }
    if (end == npos || name_end == npos) return std::nullopt;  // left open: it may hide anything
    if (name_end != 0) {
      blank_with(i, name_end, '_');
      i = name_end;
    } else if (end != 0) {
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

// Whether the word that ends at `end` is followed by "(" (past white space).
bool opens_parenthesis(std::string_view piece, std::size_t end) {
  while (end < piece.size()) {
    const ScannedChar c = scan_char(piece, end);
    if (!is_space_char(c.cp)) return c.cp == '(';
    end += c.bytes;
  }
  return false;
}

// Whether the word that starts at `start` follows a "." (past white space):
// a name in a schema, whose function is not the built-in one.
bool follows_dot(std::string_view piece, std::size_t start) {
  while (start > 0) {
    const char c = piece[start - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return c == '.';
    --start;
  }
  return false;
}

// A word before "(" that calls nothing that could write.
bool may_open_parenthesis(std::string_view upper) {
  return is_one_of(upper, kParenthesisedKeywords) || is_one_of(upper, kSizedTypeNames) ||
         is_one_of(upper, kReadOnlyFunctions);
}

Verdict judge_statement(std::string_view piece) {
  piece = trim_start_space(trim_end_space(piece));
  if (piece.empty()) return Verdict::Skipped;
  bool first = true;
  bool sets = false;  // the statement is a SET
  std::string previous;
  std::size_t i = 0;
  while (i < piece.size()) {
    const ScannedChar c = scan_char(piece, i);
    if (!is_word_char(c.cp)) {
      i += c.bytes;
      continue;
    }
    const std::size_t end = word_end(piece, i);
    std::string upper = ascii_upper(piece.substr(i, end - i));
    if (first && !is_one_of(upper, kReadOnlyLeadingWords)) return Verdict::Failed;
    if (first) sets = upper == "SET";
    if (is_one_of(upper, kWritingWords) || (sets && is_one_of(upper, kLexisSettingWords))) return Verdict::Failed;
    // NEXT VALUE FOR a sequence advances it.
    if (previous == "NEXT" && upper == "VALUE") return Verdict::Failed;
    const bool number = c.cp >= '0' && c.cp <= '9';
    if (!number && opens_parenthesis(piece, end) && (follows_dot(piece, i) || !may_open_parenthesis(upper))) {
      return Verdict::Failed;
    }
    first = false;
    previous = std::move(upper);
    i = end;
  }
  return first ? Verdict::Failed : Verdict::Passed;  // a statement without any word
}

// The read-only test of one batch; none when the batch holds no statement.
std::optional<bool> batch_is_read_only(std::string_view batch, const Lexis& lexis) {
  const std::optional<std::string> masked_text = mask_literals_and_comments(batch, lexis);
  if (!masked_text) return false;
  const std::string& masked = *masked_text;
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

// The words (upper-cased) and the other non-space characters of one
// statement whose literals and comments are blanked.
std::vector<std::string> statement_tokens(std::string_view piece) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < piece.size()) {
    const ScannedChar c = scan_char(piece, i);
    if (is_space_char(c.cp)) {
      i += c.bytes;
    } else if (is_word_char(c.cp)) {
      const std::size_t end = word_end(piece, i);
      tokens.push_back(ascii_upper(piece.substr(i, end - i)));
      i = end;
    } else {
      tokens.emplace_back(piece.substr(i, c.bytes));
      i += c.bytes;
    }
  }
  return tokens;
}

// One assignment of a SET list ("name = value", "@v = value", "@@x = value"),
// as tokens.
void add_assignment(std::span<const std::string> a, SessionChange& change) {
  const auto at = [&](std::size_t k) -> std::string_view { return k < a.size() ? std::string_view(a[k]) : ""; };
  if (at(0) == "@" && at(1) != "@") {
    change.set.add(SessionState::variables);
    return;
  }
  // [SESSION | LOCAL] name, @@[SESSION.]name
  std::size_t k = 0;
  if (at(k) == "SESSION" || at(k) == "LOCAL") ++k;
  if (at(k) == "@" && at(k + 1) == "@") {
    k += 2;
    if ((at(k) == "SESSION" || at(k) == "LOCAL") && at(k + 1) == ".") k += 2;
  }
  if (at(k) == "AUTOCOMMIT") {
    std::size_t v = k + 1;
    if (at(v) == "=" || at(v) == "TO") ++v;
    const std::string_view value = at(v);
    if (value == "0" || value == "OFF" || value == "FALSE") {
      change.set.add(SessionState::autocommit_off);
      change.cleared.remove(SessionState::autocommit_off);
      return;
    }
    if (value == "1" || value == "ON" || value == "TRUE") {
      change.set.remove(SessionState::autocommit_off);
      change.cleared.add(SessionState::autocommit_off);
      return;
    }
  }
  change.set.add(SessionState::settings);
}

void add_statement_change(const std::vector<std::string>& t, store::DbKind kind, SessionChange& change) {
  if (t.empty()) return;
  const auto at = [&](std::size_t k) -> std::string_view { return k < t.size() ? std::string_view(t[k]) : ""; };
  for (std::size_t k = 0; k + 1 < t.size(); ++k) {
    // @name := value, @'name' := value (the quoted name is blanked)
    if (t[k] == "@" && ((at(k + 2) == ":" && at(k + 3) == "=") || (at(k + 1) == ":" && at(k + 2) == "="))) {
      change.set.add(SessionState::variables);
    }
    if (t[k] == "SET_CONFIG") change.set.add(SessionState::settings);
    if (t[k] == "INTO" && (t[k + 1] == "TEMP" || t[k + 1] == "TEMPORARY")) {
      change.set.add(SessionState::temporary_tables);
    }
    // SELECT ... INTO @v
    if (t[k] == "INTO" && t[k + 1] == "@") change.set.add(SessionState::variables);
    // Named and advisory locks held by the session.
    if ((t[k] == "GET_LOCK" || t[k].starts_with("PG_ADVISORY_LOCK") || t[k].starts_with("PG_TRY_ADVISORY_LOCK")) &&
        t[k + 1] == "(") {
      change.set.add(SessionState::locks);
    }
  }
  const std::string& first = t[0];
  if (first == "USE") change.set.add(SessionState::database);
  if (first == "PREPARE") change.set.add(SessionState::prepared);
  if (first == "LISTEN") change.set.add(SessionState::listening);
  if (first == "LOCK" && kind == store::DbKind::MySql) change.set.add(SessionState::locks);
  if (first == "HANDLER" && std::find(t.begin(), t.end(), "OPEN") != t.end()) change.set.add(SessionState::locks);
  if (first == "DECLARE" && std::find(t.begin(), t.end(), "HOLD") != t.end()) change.set.add(SessionState::cursors);
  if (first == "CREATE") {
    for (std::size_t k = 1; k < t.size() && t[k] != "TABLE" && t[k] != "VIEW" && t[k] != "SEQUENCE"; ++k) {
      if (t[k] == "TEMP" || t[k] == "TEMPORARY") change.set.add(SessionState::temporary_tables);
    }
    // CREATE TABLE pg_temp.name
    if (kind == store::DbKind::Postgres) {
      for (std::size_t k = 1; k + 1 < t.size(); ++k) {
        if (t[k] == "PG_TEMP" && t[k + 1] == ".") change.set.add(SessionState::temporary_tables);
      }
    }
  }
  if (first != "SET") return;
  // PostgreSQL's SET LOCAL and SET TRANSACTION last until the transaction
  // ends, which the connection knows of; in MySQL LOCAL means the session.
  if (kind == store::DbKind::Postgres && (at(1) == "LOCAL" || at(1) == "TRANSACTION")) return;
  if (kind == store::DbKind::MySql && at(1) == "TRANSACTION") return;
  // The assignments of the list, each on its own.
  std::size_t from = 1;
  int depth = 0;
  for (std::size_t k = 1; k <= t.size(); ++k) {
    if (k < t.size() && t[k] == "(") ++depth;
    if (k < t.size() && t[k] == ")") --depth;
    if (k == t.size() || (t[k] == "," && depth == 0)) {
      if (k > from) add_assignment(std::span<const std::string>(t).subspan(from, k - from), change);
      from = k + 1;
    }
  }
}

}  // namespace

SessionChange session_change_of(std::string_view sql, store::DbKind kind) {
  SessionChange change;
  // Read as a new session reads it: MySQL with backslash escapes and "…" a
  // string, PostgreSQL with standard conforming strings.
  const std::optional<std::string> masked =
      mask_literals_and_comments(sql, lexis_of(kind, kind == store::DbKind::MySql, false));
  if (!masked) {
    change.set = SessionState::of_bits(SessionState::settings | SessionState::variables |
                                       SessionState::temporary_tables | SessionState::prepared);
    return change;
  }
  std::size_t start = 0;
  while (start <= masked->size()) {
    std::size_t semi = masked->find(';', start);
    if (semi == std::string::npos) semi = masked->size();
    add_statement_change(statement_tokens(std::string_view(*masked).substr(start, semi - start)), kind, change);
    start = semi + 1;
  }
  return change;
}

bool holds_word(std::string_view sql, std::string_view word, store::DbKind kind, const SessionLexis& session) {
  // A setting that is not known: as a new session reads it.
  const bool backslashes = kind == store::DbKind::MySql ? !session.no_backslash_escapes.value_or(false)
                                                        : !session.standard_conforming_strings.value_or(true);
  const Lexis lexis = lexis_of(kind, backslashes, session.ansi_quotes.value_or(false));
  const std::optional<std::string> masked = mask_literals_and_comments(sql, lexis);
  if (!masked) return true;  // left open: it may hide anything
  for (const std::string& token : statement_tokens(*masked)) {
    if (token == word) return true;
  }
  return false;
}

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

namespace {

bool is_read_only_in(std::string_view sql, store::DbKind kind, const Lexis& lexis) {
  if (kind != store::DbKind::SqlServer) return batch_is_read_only(sql, lexis).value_or(false);
  bool passed = false;
  for (const SqlBatch& batch : split_batches(sql)) {
    const std::optional<bool> verdict = batch_is_read_only(batch.sql, lexis);
    if (verdict == false) return false;
    if (verdict == true) passed = true;
  }
  return passed;
}

// The values a setting may have: the one known, or both.
std::span<const bool> readings(const std::optional<bool>& setting) {
  static constexpr bool kBoth[] = {false, true};
  static constexpr bool kTrue[] = {true};
  static constexpr bool kFalse[] = {false};
  if (!setting) return kBoth;
  return *setting ? std::span<const bool>(kTrue) : std::span<const bool>(kFalse);
}

}  // namespace

bool is_read_only_sql(std::string_view sql, store::DbKind kind, const SessionLexis& session) {
  // What takes a backslash as an escape, and whether "…" is a name, under
  // each reading the session's settings leave open.
  std::optional<bool> backslashes;
  std::optional<bool> ansi_quotes = false;
  switch (kind) {
    case store::DbKind::Postgres:
      if (session.standard_conforming_strings) backslashes = !*session.standard_conforming_strings;
      break;
    case store::DbKind::MySql:
      if (session.no_backslash_escapes) backslashes = !*session.no_backslash_escapes;
      ansi_quotes = session.ansi_quotes;
      break;
    case store::DbKind::SqlServer:
    case store::DbKind::Sqlite: backslashes = false; break;
  }
  for (const bool with_backslashes : readings(backslashes)) {
    for (const bool with_ansi_quotes : readings(ansi_quotes)) {
      if (!is_read_only_in(sql, kind, lexis_of(kind, with_backslashes, with_ansi_quotes))) return false;
    }
  }
  return true;
}

}  // namespace ostrafel::db
