#include "src/app/release_connection.hpp"

#include <algorithm>
#include <vector>

namespace ostrafel::app {

void add_cancel_token(AppState& state, const std::string& id, const util::CancellationToken& token) {
  state.cancel_tokens.with([&](auto& m) { m[id].push_back(token); });
}

void remove_cancel_token(AppState& state, const std::string& id, const util::CancellationToken& token) {
  state.cancel_tokens.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end()) return;
    auto& tokens = it->second;
    if (auto own = std::find(tokens.begin(), tokens.end(), token); own != tokens.end()) tokens.erase(own);
    if (tokens.empty()) m.erase(it);
  });
}

std::size_t fire_cancel_tokens(AppState& state, const std::string& id) {
  std::vector<util::CancellationToken> removed = state.cancel_tokens.with([&](auto& m) {
    std::vector<util::CancellationToken> tokens;
    if (auto it = m.find(id); it != m.end()) {
      tokens = std::move(it->second);
      m.erase(it);
    }
    return tokens;
  });
  for (auto& token : removed) token.fire();
  return removed.size();
}

asio::awaitable<void> release_connection(AppState& state, const std::string& id) {
  state.registry->mark_released(id);
  // The runs waiting in the id's line are stopped before the one running,
  // so that none of them takes its turn in between.
  const db::LineSnapshot line = state.registry->session_line(id)->snapshot();
  for (const auto& waiting : line.waiting) waiting->stop().fire();
  if (line.running) line.running->stop().fire();
  fire_cancel_tokens(state, id);
  state.registry->discard_connection(id);
  // Closed on purpose: what its sessions held is not news for the next run.
  state.registry->forget_session_loss(id);
  state.registry->clear_database_override(id);
  state.schema_cache.with([&](auto& m) { m.erase(id); });
  co_return;
}

}  // namespace ostrafel::app
