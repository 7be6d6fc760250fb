#pragma once
// Lexical scanners over a SQL text as the user sent it: the database that a
// USE statement switches to, whether a text only reads (the lost-connection
// retry runs only such text again), and what a text sets on its session.
// They are lexers, not parsers; pure functions that never fail.

#include "src/db/session_lexis.hpp"
#include "src/db/session_loss.hpp"
#include "src/store/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// The database named by the last USE statement that stands at a statement
// start (the start of the text or after a `;`); none when there is none.
std::optional<std::string> find_use_database(std::string_view sql);

// True when the text holds at least one statement and every statement
// begins with a read-only word, holds no writing word and calls no function
// but the read-only built-ins listed in scanning.cpp, outside literals,
// quoted names and comments, read by the lexical rules of `kind`: MySQL "#"
// comments, "--" only before white space, backslash escapes unless
// NO_BACKSLASH_ESCAPES, "…" a name under ANSI_QUOTES; PostgreSQL E'…',
// dollar-quoted strings and backslash escapes in '…' while
// standard_conforming_strings is off; SQL Server and SQLite bracketed names.
// A setting of `session` that is not known is read both ways, and the text
// must pass under each reading. A SQL Server text is split at GO lines
// first, as its run splits it, and each batch judged. A literal, quoted name
// or comment left open may hide anything: such a text is not read-only.
bool is_read_only_sql(std::string_view sql, store::DbKind kind, const SessionLexis& session = {});

// What the statements of a text set on the session they run on, and what
// they take back, read by the lexical rules of `kind` (outside literals,
// quoted names and comments): SET values (any SET; a SET of autocommit to
// off or on counts as switching it off or back on instead), session
// variables (SET @name, @name :=), temporary tables (CREATE ... TEMP or
// TEMPORARY, INTO TEMP), USE, PREPARE and set_config(). It errs towards
// reporting: a text with a literal, quoted name or comment left open may set
// anything. Transactions are not read here: the connection knows its own.
struct SessionChange {
  SessionState set;
  SessionState cleared;
};
SessionChange session_change_of(std::string_view sql, store::DbKind kind);

// Whether `word` (upper case) stands in the text as a word outside literals,
// quoted names and comments, read by the lexical rules of `kind` with the
// session's settings; true also when one of those is left open.
bool holds_word(std::string_view sql, std::string_view word, store::DbKind kind, const SessionLexis& session = {});

}  // namespace ostrafel::db
