// A PostgreSQL or MariaDB server that goes silent after the log-in, through
// the dispatcher: a proxy stops passing the server's bytes on the profile's
// open connections. The connection check of open_connection and the schema
// read of refresh_schema then fail within the connect time-out with a text
// that says why, and Stop or a close of the id ends their wait at once. The
// cases that wait for the time-out set it to a second through the state once
// the server is silent; the others keep the kind's own, so that Stop always
// comes first.

#include "tests/integration/pooled/command_road.hpp"
#include "tests/support/loopback_proxy.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

using nlohmann::json;

namespace ostrafel::testing {
namespace {

class SilentServer : public CommandRoad {
 protected:
  void SetUp() override {
    CommandRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    read_postgres_server(postgres_);
    read_mysql_server(mysql_);
  }

  bool waiting_on(const std::string& id) {
    return state_.open_tokens.with([&](const auto& m) { return m.contains(id); });
  }

  ServerProfile postgres_, mysql_;
};

TEST_F(SilentServer, ChecksAndSchemaReadsEndWithinTheTimeOutOrAtStop) {
  enum class End { time_out, stop, close };
  struct Case {
    const ServerProfile* server;
    std::string command;  // open_connection (its check stalls) or refresh_schema
    End end;
    std::string answer;
  };
  const std::string silent = "the server did not answer within 1 s";
  const std::string check_stopped = "cancelled: the connection check was stopped";
  const std::string read_stopped = "cancelled: the schema read was stopped";
  const Case cases[] = {
      {&postgres_, "open_connection", End::time_out, silent},
      {&postgres_, "open_connection", End::stop, check_stopped},
      {&postgres_, "refresh_schema", End::stop, read_stopped},
      {&postgres_, "refresh_schema", End::close, read_stopped},
      {&mysql_, "refresh_schema", End::time_out, silent},
      {&mysql_, "refresh_schema", End::stop, read_stopped},
      {&mysql_, "open_connection", End::stop, check_stopped},
      {&mysql_, "open_connection", End::close, check_stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.server->kind, c.command, static_cast<int>(c.end)));
    LoopbackProxy proxy(c.server->host, c.server->port);
    const std::string id = save(*c.server, "127.0.0.1", proxy.port());
    ASSERT_EQ(call("open_connection", {{"id", id}}).value("ok", false), true);
    proxy.stall_open_connections();
    state_.answer_limit = c.end == End::time_out ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(0);

    auto waiting = send(c.command, {{"id", id}});
    if (c.end != End::time_out) {
      ASSERT_TRUE(wait_until([&] { return waiting_on(id); }));
      if (c.end == End::stop) {
        send("cancel_query", {{"id", id}});
      } else {
        EXPECT_EQ(call("close_connection", {{"id", id}}).value("ok", false), true);
      }
    }
    EXPECT_EQ(wait(waiting), (json{{"ok", false}, {"error", c.answer}}));
    EXPECT_FALSE(waiting_on(id));
  }
}

}  // namespace
}  // namespace ostrafel::testing
