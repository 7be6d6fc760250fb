#include "src/app/dispatch.hpp"

#include "src/app/commands.hpp"
#include "src/util/json_depth.hpp"

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace ostrafel::app {
namespace {

struct Route {
  std::string_view name;
  Handler handler;
};

// The commands the page invokes by name. The window's shell answers three more
// itself, before a message reaches this table (src/platform/shell/bridge.cpp):
// `dialog_open` and `dialog_save` show the native file dialogs
// (file_dialogs.cpp), and `reply_piece` hands the page the next piece of a
// large reply (large_replies.cpp). The loopback test host (tools/testhost)
// answers the two dialog commands from answers its tests queue.
constexpr std::array<Route, 26> kRoutes{{
    {"list_connections", &list_connections},
    {"save_connection", &save_connection},
    {"delete_connection", &delete_connection},
    {"test_connection_params", &test_connection_params},
    {"open_connection", &open_connection},
    {"close_connection", &close_connection},
    {"execute_query", &execute_query},
    {"execute_query_raw", &execute_query_raw},
    {"cancel_query", &cancel_query},
    {"refresh_schema", &refresh_schema},
    {"catalogue_query", &catalogue_query},
    {"list_snippets", &list_snippets},
    {"save_snippet", &save_snippet},
    {"delete_snippet", &delete_snippet},
    {"read_text_file", &read_text_file},
    {"write_text_file", &write_text_file},
    {"list_dir", &list_dir},
    {"open_download_folder", &open_download_folder},
    {"read_history", &read_history},
    {"write_history", &write_history},
    {"append_history", &append_history},
    {"read_session", &read_session},
    {"write_session", &write_session},
    {"read_session_tab", &read_session_tab},
    {"write_session_tab", &write_session_tab},
    {"keep_session_tabs", &keep_session_tabs},
}};

Handler find_handler(std::string_view name) {
  for (const auto& r : kRoutes) {
    if (r.name == name) return r.handler;
  }
  return nullptr;
}

// The runs of the user's text take their place in their id's line as they
// arrive, and Stop sees the line as it is then: the tasks that follow may
// start in any order.
Arrival arrive(CommandContext& ctx, std::string_view name, const nlohmann::json& args) {
  Arrival arrival;
  const bool run = name == "execute_query" || name == "execute_query_raw";
  if (!run && name != "cancel_query") return arrival;
  const auto id = args.find("id");
  if (id == args.end() || !id->is_string()) return arrival;
  auto line = ctx.state.registry->session_line(id->get<std::string>());
  if (run) {
    arrival.place = line->join();
    // Sent for the session the id has now: should it turn out lost, this
    // run is told so with the others sent for it.
    arrival.place->set_sent_for(ctx.state.registry->session_loss(id->get<std::string>())->generation());
    arrival.session_line = std::move(line);
  } else {
    arrival.line = line->snapshot();
  }
  return arrival;
}

asio::awaitable<void> run_command(CommandContext& ctx, Handler handler, std::string name, nlohmann::json args,
                                  Arrival arrival, ReplyFn reply) {
  CommandResult result;
  try {
    const CommandArgs view(name, args, &arrival);
    result = co_await handler(ctx, view);
  } catch (const std::exception& e) {
    result = std::unexpected(fmt::format("command {} failed: {}", name, e.what()));
  } catch (...) {
    result = std::unexpected(fmt::format("command {} failed", name));
  }
  // A call that ended before its run (an unknown id, blank text) leaves the
  // line too.
  if (arrival.place) {
    arrival.session_line->leave(arrival.place);
    // The answer that tells of the lost session goes back now: runs that
    // arrive after it are sent for a new session.
    if (arrival.place->told_loss()) {
      if (const auto id = args.find("id"); id != args.end() && id->is_string()) {
        ctx.state.registry->session_loss(id->get<std::string>())->answered(arrival.place->sent_for());
      }
    }
  }
  reply(std::move(result));
}

}  // namespace

bool dispatch_command(CommandContext& ctx, std::string_view name, nlohmann::json args, ReplyFn reply) {
  Handler handler = find_handler(name);
  if (!handler) return false;
  // Each command runs on a strand of its own: the awaitable operators inside
  // it (a run raced against its token, time-outs) run their branches on the
  // command's executor, and they must not run on two threads at once.
  Arrival arrival = arrive(ctx, name, args);
  asio::co_spawn(asio::make_strand(ctx.runtime.executor()),
                 run_command(ctx, handler, std::string(name), std::move(args), std::move(arrival), std::move(reply)),
                 asio::detached);
  return true;
}

void handle_bridge_message(CommandContext& ctx, std::string_view message, ReplyFn reply) {
  if (message.size() > kMaxBridgeMessageBytes) {
    reply(std::unexpected(std::string(kBridgeMessageTooLarge)));
    return;
  }
  if (!util::json_nesting_allowed(message)) {
    reply(std::unexpected(fmt::format("bridge message refused: {}", util::json_nesting_error())));
    return;
  }
  nlohmann::json msg = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded()) {
    reply(std::unexpected(std::string("bridge message is not valid JSON")));
    return;
  }
  if (!msg.is_object()) {
    reply(std::unexpected(std::string("bridge message must be a JSON object")));
    return;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    reply(std::unexpected(std::string("bridge message has no command name")));
    return;
  }
  const std::string name = cmd->get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) {
      reply(std::unexpected(fmt::format("arguments of command {} must be a JSON object", name)));
      return;
    }
    args = std::move(*a);
  }
  if (!dispatch_command(ctx, name, std::move(args), reply)) {
    reply(std::unexpected(fmt::format("Command {} not found", name)));
  }
}

std::string reply_envelope(const CommandResult& result) {
  if (result) {
    // Sized once: a large reply is copied once and never regrown.
    const std::string_view value = result->value();
    std::string out;
    out.reserve(kReplyHead.size() + value.size() + 1);
    out.append(kReplyHead).append(value).push_back('}');
    return out;
  }
  nlohmann::json err = result.error();
  return "{\"ok\":false,\"error\":" + util::JsonText::dump_compact(err) + "}";
}

std::string reply_envelope(CommandResult&& result) {
  if (!result) return reply_envelope(std::as_const(result));
  std::string out = std::move(result->text);
  if (result->front_room == kReplyHead.size()) {
    // The value left room for the head: nothing behind it moves.
    std::memcpy(out.data(), kReplyHead.data(), kReplyHead.size());
  } else {
    out.replace(0, result->front_room, kReplyHead);
  }
  out.push_back('}');
  return out;
}

}  // namespace ostrafel::app
