// The statements of a MySQL text as the server cuts them, and the failure
// text that names the failing statement and gives its line in the lines of
// the whole text.

#include "src/db/mysql/statements.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using ostrafel::db::mysql_statement_failure;
using ostrafel::db::mysql_statement_starts;

namespace {

// Each statement as (its first characters, its line).
std::vector<std::pair<std::string, std::size_t>> starts_of(const std::string& sql, bool backslash = true) {
  std::vector<std::pair<std::string, std::size_t>> out;
  for (const auto& s : mysql_statement_starts(sql, backslash)) out.emplace_back(sql.substr(s.offset, 6), s.line);
  return out;
}

TEST(MySqlStatements, SplitAtSemicolonsOutsideQuotesAndComments) {
  struct Case {
    std::string sql;
    std::vector<std::pair<std::string, std::size_t>> starts;
    bool backslash = true;
  };
  const Case cases[] = {
      {"", {}},
      {" \n ;; \n", {}},
      {"SELECT 1", {{"SELECT", 1}}},
      {"UPDATE t SET a = 1 WHERE id=1;\nSELEC 1;\nUPDATE t SET a = 2;\n",
       {{"UPDATE", 1}, {"SELEC ", 2}, {"UPDATE", 3}}},
      {"SELECT 'a;b'; SELECT \"c;d\"; SELECT `e;f`", {{"SELECT", 1}, {"SELECT", 1}, {"SELECT", 1}}},
      {"SELECT 'it\\'s; x'; SELECT 2", {{"SELECT", 1}, {"SELECT", 1}}},
      // Without backslash escapes the quote after the backslash closes the string.
      {"SELECT 'a\\'; SELECT 2; -- '", {{"SELECT", 1}, {"SELECT", 1}, {"-- '", 1}}, false},
      {"SELECT 'it''s;'; SELECT 2", {{"SELECT", 1}, {"SELECT", 1}}},
      {"SELECT 1 # ; x\n; SELECT 2", {{"SELECT", 1}, {"SELECT", 2}}},
      {"SELECT 1 -- ; x\n; SELECT 2", {{"SELECT", 1}, {"SELECT", 2}}},
      {"SELECT 1--1; SELECT 2", {{"SELECT", 1}, {"SELECT", 1}}},  // "--" before a digit is a minus twice
      {"SELECT 1 /* ; */; SELECT 2", {{"SELECT", 1}, {"SELECT", 1}}},
      {"/*! USE db */; SELECT 2", {{"/*! US", 1}, {"SELECT", 1}}},
      {"SELECT 1;\r\n\r\n  SELECT 2;\rSELECT 3", {{"SELECT", 1}, {"SELECT", 3}, {"SELECT", 4}}},
      {"SELECT 'open; SELECT 2", {{"SELECT", 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_of(c.sql, c.backslash), c.starts) << c.sql;
  }
}

TEST(MySqlStatements, AFailureNamesItsStatementAndLine) {
  const std::string script = "UPDATE t SET a = 1 WHERE id=1;\nSELEC 1;\nUPDATE t SET a = 2;";
  const std::string near = "query failed: error returned from database: 1064 (42000): You have an error near 'x' at line ";
  struct Case {
    std::string sql;
    std::string message;
    std::size_t failed;
    std::string text;
  };
  const Case cases[] = {
      {script, near + "1", 2, "Statement 2 of 3 failed (statement 1 ran before it): " + near + "2"},
      {script, "query failed: Duplicate entry '1' for key 'PRIMARY'", 1,
       "Statement 1 of 3 failed: query failed: Duplicate entry '1' for key 'PRIMARY'"},
      {script + "\nSELECT\n\n1 FROM", near + "3", 4,
       "Statement 4 of 4 failed (statements 1 to 3 ran before it): " + near + "6"},
      // One statement: only the line, counted from the start of the text.
      {"\n\n  SELEC 1", near + "1", 1, near + "3"},
      {"SELECT 1", "query failed: no line here", 1, "query failed: no line here"},
      // After a CALL the count of answered results says nothing about the statement.
      {"CALL p(); SELEC 1", near + "1", 3, near + "1"},
      {"SELECT 1; call p()", near + "4", 2, near + "4"},
      // More statements answered than the text holds: the server cut it otherwise.
      {"SELECT 1", near + "1", 2, near + "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mysql_statement_failure(c.message, mysql_statement_starts(c.sql, true), c.failed), c.text) << c.sql;
  }
}

}  // namespace
