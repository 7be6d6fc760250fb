#pragma once
// Two lexical scanners over a SQL text as the user sent it, the same for every
// database kind: the database that a USE statement switches to, and whether a
// text only reads (the lost-connection retry runs only such text again). They
// are lexers, not parsers; pure functions that never fail.

#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::db {

// The database named by the last USE statement that stands at a statement
// start (the start of the text or after a `;`); none when there is none.
std::optional<std::string> find_use_database(std::string_view sql);

// True when the text holds at least one statement and every statement of
// every batch (the text is split at GO lines first, as a SQL Server script
// run splits it) begins with a read-only word and holds no writing word
// outside literals, quoted names and comments.
bool is_read_only_sql(std::string_view sql);

}  // namespace ostrafel::db
