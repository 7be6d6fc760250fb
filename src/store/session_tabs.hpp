#pragma once
// The whole texts of the session's tabs that are too long for session.json,
// one store file each ("session-tab-{key}.txt"), kept beside it. The page
// names them by keys of its own making: 1 to 64 of a-z, 0-9 and "-".
//
// All of these block: call them on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrafel::store {

// The stored text; none when there is none under `key`. A key of another
// form: "invalid session tab key".
std::expected<std::optional<std::string>, std::string> read_session_tab(std::string_view key);

// Replaces the text under `key`.
std::expected<void, std::string> write_session_tab(std::string_view key, std::string_view text);

// Removes every stored tab text whose key is not in `keys`.
std::expected<void, std::string> keep_session_tabs(const std::vector<std::string>& keys);

}  // namespace ostrafel::store
