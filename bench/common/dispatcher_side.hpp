#pragma once
// The measured side of a dispatcher benchmark: a run time and the commands,
// called as the bridge calls them, and the timed execute_query.

#include "bench/common/child_process.hpp"
#include "src/app/dispatch.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

namespace ostrafel::bench {

// The measured side of a dispatcher benchmark: a run time and the commands,
// called as the bridge calls them.
class DispatcherSide {
 public:
  DispatcherSide() : ctx_{state_, runtime_} {}

  // One command; its reply envelope.
  std::string call(const std::string& cmd, const nlohmann::json& args) {
    std::promise<std::string> reply;
    auto fut = reply.get_future();
    const std::string message = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
    app::handle_bridge_message(ctx_, message, [&reply](app::CommandResult r) {
      reply.set_value(app::reply_envelope(std::move(r)));
    });
    return fut.get();
  }

  // Times execute_query up to the command's result and up to the reply
  // envelope the bridge sends on; prints "seconds bytes command-seconds" and
  // ends the process as the program does (open connections end with it).
  [[noreturn]] void time_query_and_exit(const std::string& id, const std::string& sql) {
    std::promise<app::CommandResult> result;
    auto fut = result.get_future();
    const std::string message = nlohmann::json{{"cmd", "execute_query"}, {"args", {{"id", id}, {"sql", sql}}}}.dump();
    const auto start = Clock::now();
    app::handle_bridge_message(ctx_, message, [&result](app::CommandResult r) { result.set_value(std::move(r)); });
    app::CommandResult answered = fut.get();
    const auto answered_at = Clock::now();
    const std::string envelope = app::reply_envelope(std::move(answered));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double command_seconds = std::chrono::duration<double>(answered_at - start).count();
    if (envelope.rfind("{\"ok\":true", 0) != 0) {
      std::fprintf(stderr, "%.300s\n", envelope.c_str());
      std::_Exit(4);
    }
    std::printf("%.6f %zu %.6f\n", seconds, envelope.size(), command_seconds);
    std::fflush(stdout);
    std::_Exit(0);
  }

 private:
  util::Runtime runtime_;
  app::AppState state_;
  app::CommandContext ctx_;
};

}  // namespace ostrafel::bench
