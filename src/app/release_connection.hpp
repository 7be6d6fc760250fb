#pragma once
// Forgetting what is held for a connection id, and the cancellation tokens of
// the execute_query runs in progress.

#include "src/app/app_state.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <string>

namespace ostrafel::app {

// Forgets everything held for a connection id, in this order: fires and
// removes the tokens of its running queries (each ends as cancelled) and of
// its connection checks and schema reads (each ends at once), drops
// its open connection, its USE database and its cached schema. Never fails.
asio::awaitable<void> release_connection(AppState& state, const std::string& id);

// Registers the token of a run on `id`.
void add_cancel_token(AppState& state, const std::string& id, const util::CancellationToken& token);
// Removes that run's token (and the id's entry once no run is left), without
// firing it; other runs' tokens stay.
void remove_cancel_token(AppState& state, const std::string& id, const util::CancellationToken& token);
// Removes every token registered under `id` and fires each; returns how many.
std::size_t fire_cancel_tokens(AppState& state, const std::string& id);

// The same for the connection checks and schema reads of an id.
void add_open_token(AppState& state, const std::string& id, const util::CancellationToken& token);
void remove_open_token(AppState& state, const std::string& id, const util::CancellationToken& token);
std::size_t fire_open_tokens(AppState& state, const std::string& id);

}  // namespace ostrafel::app
