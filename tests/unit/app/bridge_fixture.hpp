#pragma once
// Sends bridge messages to the real dispatcher and waits for the envelope.

#include "src/app/dispatch.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <memory>
#include <string>

namespace ostrafel::testing {

class BridgeTest : public ::testing::Test {
 protected:
  util::Runtime runtime{2, 4};
  app::AppState state;
  app::CommandContext ctx{state, runtime};

  // Starts a call; the future holds the reply envelope as parsed JSON.
  std::future<nlohmann::json> send(const std::string& message) {
    auto promise = std::make_shared<std::promise<nlohmann::json>>();
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto fut = promise->get_future();
    app::handle_bridge_message(ctx, message, [promise, answers](app::CommandResult r) {
      // A second answer would be a fault: make it loud.
      if (answers->fetch_add(1) != 0) ADD_FAILURE() << "a call was answered twice";
      else promise->set_value(nlohmann::json::parse(app::reply_envelope(r)));
    });
    return fut;
  }

  nlohmann::json call(const std::string& message) {
    auto fut = send(message);
    if (fut.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer to " << message;
      return nullptr;
    }
    return fut.get();
  }

  nlohmann::json call(const std::string& cmd, const nlohmann::json& args) {
    return call(nlohmann::json{{"cmd", cmd}, {"args", args}}.dump());
  }
};

}  // namespace ostrafel::testing
