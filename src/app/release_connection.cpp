#include "src/app/release_connection.hpp"

#include <optional>

namespace ostrafel::app {

asio::awaitable<void> release_connection(AppState& state, const std::string& id) {
  std::optional<util::CancellationToken> token = state.cancel_tokens.with([&](auto& m) {
    std::optional<util::CancellationToken> t;
    if (auto it = m.find(id); it != m.end()) {
      t = it->second;
      m.erase(it);
    }
    return t;
  });
  if (token) token->fire();
  // The registry's own part (open connection, USE database) comes with the
  // connection registry.
  state.schema_cache.with([&](auto& m) { m.erase(id); });
  co_return;
}

}  // namespace ostrafel::app
