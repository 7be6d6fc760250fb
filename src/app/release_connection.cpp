#include "src/app/release_connection.hpp"

#include "src/db/cancel.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace ostrafel::app {

namespace {

using TokenMap = util::Locked<std::map<std::string, std::vector<util::CancellationToken>>>;

void add_token(TokenMap& map, const std::string& id, const util::CancellationToken& token) {
  map.with([&](auto& m) { m[id].push_back(token); });
}

void remove_token(TokenMap& map, const std::string& id, const util::CancellationToken& token) {
  map.with([&](auto& m) {
    auto it = m.find(id);
    if (it == m.end()) return;
    auto& tokens = it->second;
    if (auto own = std::find(tokens.begin(), tokens.end(), token); own != tokens.end()) tokens.erase(own);
    if (tokens.empty()) m.erase(it);
  });
}

std::size_t fire_tokens(TokenMap& map, const std::string& id) {
  std::vector<util::CancellationToken> removed = map.with([&](auto& m) {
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

}  // namespace

void add_cancel_token(AppState& state, const std::string& id, const util::CancellationToken& token) {
  add_token(state.cancel_tokens, id, token);
}

void remove_cancel_token(AppState& state, const std::string& id, const util::CancellationToken& token) {
  remove_token(state.cancel_tokens, id, token);
}

std::size_t fire_cancel_tokens(AppState& state, const std::string& id) { return fire_tokens(state.cancel_tokens, id); }

void add_open_token(AppState& state, const std::string& id, const util::CancellationToken& token) {
  add_token(state.open_tokens, id, token);
}

void remove_open_token(AppState& state, const std::string& id, const util::CancellationToken& token) {
  remove_token(state.open_tokens, id, token);
}

std::size_t fire_open_tokens(AppState& state, const std::string& id) { return fire_tokens(state.open_tokens, id); }

asio::awaitable<void> release_connection(AppState& state, const std::string& id) {
  state.registry->mark_released(id);
  // The runs waiting in the id's line are stopped before the one running,
  // so that none of them takes its turn in between. The running one is
  // stopped as Stop stops it: its statement is cancelled on the server (or
  // interrupted), and it answers what the server did.
  const db::LineSnapshot line = state.registry->session_line(id)->snapshot();
  for (const auto& waiting : line.waiting) waiting->stop().fire();
  auto stop_running = [&] {
    if (line.running) line.running->stop().fire();
  };
  if (auto connection = state.registry->live_connection(id)) {
    const auto cancelled =
        co_await db::cancel_running_query(state.registry, id, db::connection_kind(*connection), stop_running);
    if (!cancelled) stop_running();  // the cancel failed: the run is let go as it stands
  } else {
    stop_running();
  }
  fire_cancel_tokens(state, id);
  fire_open_tokens(state, id);
  state.registry->discard_connection(id);
  // Closed on purpose: what its sessions held is not news for the next run.
  state.registry->forget_session_loss(id);
  state.registry->clear_database_override(id);
  state.schema_cache.with([&](auto& m) { m.erase(id); });
  co_return;
}

}  // namespace ostrafel::app
