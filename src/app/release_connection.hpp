#pragma once

#include "src/app/app_state.hpp"

#include <asio/awaitable.hpp>

#include <string>

namespace ostrafel::app {

// Forgets everything held for a connection id, in this order: fires and
// removes its cancellation token (a running query ends as cancelled), drops
// its open connection, its USE database and its cached schema. Never fails.
asio::awaitable<void> release_connection(AppState& state, const std::string& id);

}  // namespace ostrafel::app
