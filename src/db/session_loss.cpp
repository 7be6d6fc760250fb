#include "src/db/session_loss.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrafel::db {

std::string SessionState::describe() const {
  static constexpr std::array<std::pair<Bit, std::string_view>, 7> kNames{{
      {transaction, "an open transaction"},
      {autocommit_off, "autocommit switched off"},
      {settings, "SET values"},
      {temporary_tables, "temporary tables"},
      {variables, "session variables"},
      {database, "the database chosen with USE"},
      {prepared, "prepared statements"},
  }};
  std::vector<std::string_view> held;
  for (const auto& [bit, name] : kNames) {
    if (has(bit)) held.push_back(name);
  }
  std::string out;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i > 0) out += i + 1 == held.size() ? " and " : ", ";
    out += held[i];
  }
  return out;
}

}  // namespace ostrafel::db
