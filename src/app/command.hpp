#pragma once
// What every command handler sees: its arguments, the shared state and the run
// time; and what it answers: a JSON value as text, or an error text.

#include "src/app/app_state.hpp"
#include "src/db/session_line.hpp"
#include "src/util/json_text.hpp"
#include "src/util/runtime.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ostrafel::app {

using CommandResult = std::expected<util::JsonText, std::string>;

// The start of a successful reply envelope, before the value.
inline constexpr std::string_view kReplyHead = "{\"ok\":true,\"value\":";

using ReplyFn = std::function<void(CommandResult)>;

struct CommandContext {
  AppState& state;
  util::Runtime& runtime;
};

// What a call found when it arrived, before its task started: a run of the
// user's text its place in the line of its connection id, Stop what was in
// that line.
struct Arrival {
  std::shared_ptr<db::SessionLine> session_line;  // the id's, when the call has a place in it
  std::shared_ptr<db::LinePlace> place;
  db::LineSnapshot line;
};

// The arguments object of one call, read by key.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const nlohmann::json& args, const Arrival* arrival = nullptr)
      : command_(command), args_(args), arrival_(arrival) {}

  std::string_view command() const { return command_; }
  // Null for a call made without the dispatcher's arrival step.
  const Arrival* arrival() const { return arrival_; }

  // The member `key` as a text, or "invalid args `key` for command `cmd`: …".
  std::expected<std::string, std::string> text(std::string_view key) const;

  // The optional member `key` as a boolean: false when absent or null.
  std::expected<bool, std::string> flag(std::string_view key) const;

  // The member `key` as raw JSON (records decode it themselves through
  // invalid_args() so that their failures read like the others).
  std::expected<std::reference_wrapper<const nlohmann::json>, std::string> value(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {reason}"
  std::string invalid_args(std::string_view key, std::string_view reason) const;

 private:
  std::string_view command_;
  const nlohmann::json& args_;
  const Arrival* arrival_;
};

using Handler = asio::awaitable<CommandResult> (*)(CommandContext&, const CommandArgs&);

}  // namespace ostrafel::app
