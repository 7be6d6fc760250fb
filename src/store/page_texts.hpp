#pragma once
// The two texts the page keeps for itself, its query history and its open-tab
// session, stored byte for byte in history.json and session.json. They are
// the page's own JSON; nothing here parses or checks them.
//
// Both block: call them on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrafel::store {

enum class PageText {
  History,  // history.json, "history" in messages
  Session,  // session.json, "session" in messages
};

// The stored text; none when it was never written.
std::expected<std::optional<std::string>, std::string> read_page_text(PageText which);

// Replaces the stored text with `text`, empty text included.
std::expected<void, std::string> write_page_text(PageText which, std::string_view text);

}  // namespace ostrafel::store
