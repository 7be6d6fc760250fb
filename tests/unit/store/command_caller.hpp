#pragma once
// Calls commands through the dispatcher, as the page does, and waits for the
// one answer of each call.

#include "src/app/app_state.hpp"
#include "src/app/command.hpp"
#include "src/app/dispatch.hpp"
#include "src/util/runtime.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace ostrafel::store::testing {

class CommandCaller {
 public:
  CommandCaller() : runtime_(2, 4), ctx_{state_, runtime_} {}

  // The reply's JSON text, or its error text.
  app::CommandResult call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = std::make_shared<std::promise<app::CommandResult>>();
    auto future = answer->get_future();
    if (!app::dispatch_command(ctx_, name, std::move(args),
                               [answer](app::CommandResult r) { answer->set_value(std::move(r)); })) {
      return std::unexpected("not dispatched: " + name);
    }
    return future.get();
  }

  // The reply of a call that must succeed, parsed.
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(name, std::move(args));
    if (!r) {
      ADD_FAILURE() << name << " failed: " << r.error();
      return nlohmann::json();
    }
    return nlohmann::json::parse(r->text);
  }

  // The error text of a call that must fail.
  std::string error(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto r = call(name, std::move(args));
    if (r) {
      ADD_FAILURE() << name << " answered " << r->text;
      return {};
    }
    return r.error();
  }

  app::AppState& state() { return state_; }

 private:
  util::Runtime runtime_;
  app::AppState state_;
  app::CommandContext ctx_;
};

}  // namespace ostrafel::store::testing
