#pragma once
// The statements of a MySQL text as the server cuts it: where each one
// starts, so that a failure part-way through a text can name its statement
// and give the line of the error in the lines of the whole text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::db {

struct MySqlStatementStart {
  std::size_t offset;  // byte of its first character past white space
  std::size_t line;    // the line that character is on, from 1
  bool is_call;        // a CALL, whose procedure may answer several results
};

// The statements of `sql`, split at each ";" outside quotes and comments by
// MariaDB's lexical rules ('…', "…" and `…` with the closing quote doubled,
// a backslash escaping inside '…' and "…" unless `backslash_escapes` is off;
// "#" and "-- " comments to the end of the line; "/* … */" comments, whose
// text runs when they open with "/*!"). A piece of white space alone is no
// statement. Lines end at "\r\n", "\r" or "\n", as the editor counts them.
std::vector<MySqlStatementStart> mysql_statement_starts(std::string_view sql, bool backslash_escapes);

// The text of a failure of statement `failed` (from 1) of a text of `starts`
// statements, that ran `failed - 1` statements before it. `message` is the
// failure's own text; an " at line N" at its end, which the server counts
// from the start of the failing statement, is given in the lines of the whole
// text. With one statement only the line changes.
std::string mysql_statement_failure(std::string_view message, const std::vector<MySqlStatementStart>& starts,
                                    std::size_t failed);

}  // namespace ostrafel::db
