#pragma once
// The session settings that change how the server reads quotes and
// backslashes in a SQL text, as the session last reported them. A setting
// that is not known is read both ways by whoever relies on it.

#include <optional>
#include <string_view>

namespace ostrafel::db {

struct SessionLexis {
  // PostgreSQL standard_conforming_strings: off lets a backslash escape
  // inside '…'.
  std::optional<bool> standard_conforming_strings;
  // MySQL sql_mode NO_BACKSLASH_ESCAPES: a backslash is an ordinary
  // character inside '…' and "…".
  std::optional<bool> no_backslash_escapes;
  // MySQL sql_mode ANSI_QUOTES: "…" quotes a name instead of a string.
  std::optional<bool> ansi_quotes;
};

// The flags of a MySQL sql_mode value ("ANSI_QUOTES,STRICT_TRANS_TABLES").
SessionLexis mysql_session_lexis(std::string_view sql_mode);

}  // namespace ostrafel::db
