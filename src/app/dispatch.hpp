#pragma once
// Routes one command call to its handler.

#include "src/app/command.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace ostrafel::app {

// When `name` is one of the commands (matched exactly), starts its
// handler as a detached task on the run time, which answers `reply` exactly
// once, and returns true. Otherwise returns false and leaves `reply` alone.
bool dispatch_command(CommandContext& ctx, std::string_view name, nlohmann::json args, ReplyFn reply);

// The largest bridge message taken: twice the largest file the editor opens,
// and a mebibyte, so that any such file can be saved whatever its text needs
// escaped. A larger one is refused unread ("bridge message refused: it is
// larger than 129 MiB").
inline constexpr std::size_t kMaxBridgeMessageBytes = (std::size_t{129} << 20);
inline constexpr std::string_view kBridgeMessageTooLarge = "bridge message refused: it is larger than 129 MiB";

// One message from the page's bridge: the JSON text {"cmd": name, "args": {...}}.
// Answers `reply` exactly once in every case: a message that is not JSON, has
// no command name or carries arguments that are not an object is refused with
// a clear text, and an unknown name with "Command {} not found".
void handle_bridge_message(CommandContext& ctx, std::string_view message, ReplyFn reply);

// The reply envelope the page receives: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}.
std::string reply_envelope(const CommandResult& result);
// The same, turning a successful value's own text into the envelope in place
// (a large reply is then neither copied nor allocated twice; one that kept
// kReplyHead's size of front room is not moved either).
std::string reply_envelope(CommandResult&& result);

}  // namespace ostrafel::app
