#pragma once
// Bridge calls through the real dispatcher, as the page makes them: a
// fixture derives from this and says which command context they go to.

#include "src/app/dispatch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace ostrafel::testing {

class BridgeCalls {
 protected:
  virtual ~BridgeCalls() = default;
  virtual app::CommandContext& bridge_context() = 0;

  // Sends the call; its reply envelope arrives in the future.
  std::future<nlohmann::json> send(const std::string& cmd, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<nlohmann::json>>();
    auto fut = promise->get_future();
    app::handle_bridge_message(bridge_context(), nlohmann::json{{"cmd", cmd}, {"args", args}}.dump(),
                               [promise](app::CommandResult r) {
                                 promise->set_value(nlohmann::json::parse(app::reply_envelope(r)));
                               });
    return fut;
  }

  // The reply of a sent call; null, and a failure, when none comes in a minute.
  static nlohmann::json wait(std::future<nlohmann::json>& fut) {
    if (fut.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return nullptr;
    }
    return fut.get();
  }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    auto fut = send(cmd, args);
    return wait(fut);
  }

  // The value of a successful call (a failed one fails the test).
  nlohmann::json value_of(const std::string& cmd, const nlohmann::json& args) {
    nlohmann::json reply = call(cmd, args);
    EXPECT_EQ(reply.value("ok", false), true) << cmd << ": " << reply.dump();
    return reply.value("value", nlohmann::json());
  }

  // The error text of a failed call (a successful one fails the test).
  std::string error_of(const std::string& cmd, const nlohmann::json& args) {
    nlohmann::json reply = call(cmd, args);
    EXPECT_EQ(reply.value("ok", true), false) << cmd << ": " << reply.dump();
    return reply.value("error", std::string());
  }
};

}  // namespace ostrafel::testing
