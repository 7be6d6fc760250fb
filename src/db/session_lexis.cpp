#include "src/db/session_lexis.hpp"

namespace ostrafel::db {

SessionLexis mysql_session_lexis(std::string_view sql_mode) {
  SessionLexis lexis;
  lexis.no_backslash_escapes = false;
  lexis.ansi_quotes = false;
  // The server writes the value in upper case, its flags between commas,
  // with a combination mode (ANSI, ORACLE) followed by the flags it sets.
  while (!sql_mode.empty()) {
    const std::size_t comma = sql_mode.find(',');
    const std::string_view flag = sql_mode.substr(0, comma);
    if (flag == "NO_BACKSLASH_ESCAPES") lexis.no_backslash_escapes = true;
    if (flag == "ANSI_QUOTES") lexis.ansi_quotes = true;
    if (comma == std::string_view::npos) break;
    sql_mode.remove_prefix(comma + 1);
  }
  return lexis;
}

}  // namespace ostrafel::db
