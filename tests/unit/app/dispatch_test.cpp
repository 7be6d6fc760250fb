// The dispatcher and the bridge message: names, argument decoding, malformed
// messages, exactly one answer, and calls that run side by side.

#include "bridge_fixture.hpp"
#include "src/db/result_writer.hpp"
#include "tests/support/temp_home.hpp"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

using ostrafel::testing::BridgeTest;
namespace fs = std::filesystem;

namespace {

nlohmann::json ok(nlohmann::json value) { return {{"ok", true}, {"value", std::move(value)}}; }
nlohmann::json err(std::string text) { return {{"ok", false}, {"error", std::move(text)}}; }

}  // namespace

TEST_F(BridgeTest, RoutesExactNamesAndRefusesBadCalls) {
  const fs::path dir = fs::temp_directory_path() / ("ostrafel-dispatch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string file = (dir / "a.txt").string();

  struct Case {
    std::string message;
    nlohmann::json reply;
  };
  const Case cases[] = {
      // Names match exactly: case and surrounding spaces count.
      {R"({"cmd":"List_dir","args":{"path":"/"}})", err("Command List_dir not found")},
      {R"({"cmd":" list_dir","args":{"path":"/"}})", err("Command  list_dir not found")},
      {R"({"cmd":"list_dir ","args":{"path":"/"}})", err("Command list_dir  not found")},
      {R"({"cmd":"no_such_command"})", err("Command no_such_command not found")},
      // Arguments are read by key with their declared type.
      {R"({"cmd":"delete_connection","args":{}})",
       err("invalid args `id` for command `delete_connection`: command delete_connection missing required key id")},
      {R"({"cmd":"delete_connection","args":{"id":5}})",
       err("invalid args `id` for command `delete_connection`: invalid type: integer `5`, expected a string")},
      {R"({"cmd":"write_text_file","args":{"content":"x"}})",
       err("invalid args `path` for command `write_text_file`: command write_text_file missing required key path")},
      {R"({"cmd":"write_text_file","args":{"path":")" + file + R"(","content":null}})",
       err("invalid args `content` for command `write_text_file`: invalid type: null, expected a string")},
      // A handler without a value answers null.
      {R"({"cmd":"write_text_file","args":{"path":")" + file + R"(","content":"hi"}})", ok(nullptr)},
      {R"({"cmd":"read_text_file","args":{"path":")" + file + R"("}})", ok("hi")},
      // Malformed messages from the page.
      {"not json", err("bridge message is not valid JSON")},
      {"[1,2]", err("bridge message must be a JSON object")},
      {R"({"args":{}})", err("bridge message has no command name")},
      {R"({"cmd":7})", err("bridge message has no command name")},
      {R"({"cmd":"list_dir","args":["/"]})", err("arguments of command list_dir must be a JSON object")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.message), c.reply) << c.message;
  }
  // Still working after all of that.
  EXPECT_TRUE(call("list_dir", {{"path", dir.string()}})["ok"].get<bool>());
  fs::remove_all(dir);
}

TEST_F(BridgeTest, CommandsWithoutTheirSubsystemSayNotImplemented) {
  EXPECT_EQ(call("refresh_schema", {{"id", "x"}})["ok"], false);
}

TEST_F(BridgeTest, TwoSlowCallsRunSideBySide) {
  // A store command waits for the store's lock, held here as another copy of
  // the program would hold it: the first call waits while the second is
  // answered, and the first is answered once the lock is free.
  ostrafel::testing::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.create("ostrafel-side-by-side", ostrafel::testing::TempHome::Bus::nowhere));
  const fs::path config = home.root() / "config" / "ostrafel";
  fs::create_directories(config);
  const int held = ::open((config / ".snippets.json.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto first = send(R"({"cmd":"delete_snippet","args":{"id":"no-such-snippet"}})");
  const fs::path dir = home.root() / "files";
  fs::create_directories(dir);
  auto second = send(nlohmann::json{{"cmd", "write_text_file"}, {"args", {{"path", (dir / "b").string()}, {"content", "second"}}}}.dump());
  ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(second.get(), ok(nullptr));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  ::close(held);
  ASSERT_EQ(first.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(first.get(), (nlohmann::json{{"ok", false}, {"error", "unknown snippet id"}}));
}

TEST_F(BridgeTest, AMessageOverTheSizeBoundIsRefusedUnread) {
  // A message of the bound's size is read (blanks after the object); one
  // byte more is refused before any of it is parsed.
  const std::string small = R"({"cmd":"list_dir","args":{"path":"/"}})";
  for (const std::size_t size : {ostrafel::app::kMaxBridgeMessageBytes, ostrafel::app::kMaxBridgeMessageBytes + 1}) {
    SCOPED_TRACE(size);
    std::string message = small;
    message.resize(size, ' ');
    const auto reply = call(message);
    if (size <= ostrafel::app::kMaxBridgeMessageBytes) {
      EXPECT_EQ(reply["ok"], true) << reply.dump().substr(0, 200);
    } else {
      EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", "bridge message refused: it is larger than 129 MiB"}}));
    }
  }
}

TEST_F(BridgeTest, ArgumentsNestedAMillionLevelsDeepAreRefusedInEveryCommand) {
  const std::pair<std::string_view, std::string_view> commands[] = {
      {"list_connections", "req"}, {"save_connection", "req"},  {"delete_connection", "id"},
      {"test_connection_params", "req"}, {"open_connection", "id"}, {"close_connection", "id"},
      {"execute_query", "sql"},     {"execute_query_raw", "sql"}, {"cancel_query", "id"},
      {"refresh_schema", "id"},     {"list_snippets", "req"},    {"save_snippet", "req"},
      {"delete_snippet", "id"},     {"read_text_file", "path"},  {"write_text_file", "content"},
      {"list_dir", "path"},         {"read_history", "state"},   {"write_history", "state"},
      {"read_session", "state"},    {"write_session", "state"},   {"append_history", "entries"},
      {"catalogue_query", "sql"},
  };
  constexpr std::size_t kLevels = 1'000'000;
  for (const auto& [name, key] : commands) {
    for (const char* open_close : {"[]", "{}"}) {
      std::string nested;
      nested.reserve(2 * kLevels * 6);
      for (std::size_t i = 0; i < kLevels; ++i) nested += open_close[0] == '[' ? "[" : "{\"k\":";
      nested += "0";
      nested.append(kLevels, open_close[1]);
      const std::string message = fmt::format(R"({{"cmd":"{}","args":{{"{}":{}}}}})", name, key, nested);
      EXPECT_EQ(call(message), err("bridge message refused: JSON nested more than 512 levels deep")) << name;
    }
  }
  // Nesting within the limit reaches the command, which reads it as usual.
  std::string deep = std::string(510, '[') + std::string(510, ']');
  EXPECT_EQ(call(fmt::format(R"({{"cmd":"delete_connection","args":{{"id":{}}}}})", deep)),
            err("invalid args `id` for command `delete_connection`: invalid type: sequence, expected a string"));
  EXPECT_EQ(call(fmt::format(R"({{"cmd":"delete_connection","args":{{"id":[{}]}}}})", deep)),
            err("bridge message refused: JSON nested more than 512 levels deep"));
  // Brackets inside strings are text, not nesting.
  const std::string brackets(kLevels, '[');
  const std::string file = (fs::temp_directory_path() / ("ostrafel-brackets-" + std::to_string(::getpid()))).string();
  EXPECT_EQ(call("write_text_file", {{"path", file}, {"content", brackets}}), ok(nullptr));
  EXPECT_EQ(call("read_text_file", {{"path", file}}), ok(brackets));
  fs::remove(file);
  EXPECT_TRUE(call("list_dir", {{"path", "/"}})["ok"].get<bool>());
}

// A reply that keeps room at its front for the envelope's head comes out
// exactly as one that does not, whichever way the envelope is made.
TEST(ReplyEnvelope, FrontRoomLeavesTheEnvelopeUnchanged) {
  const auto writer = [] {
    ostrafel::db::ResultWriter w;
    w.begin_set();
    w.column("a");
    w.column("b \"q\"");
    for (int i = 0; i < 3; ++i) {
      w.begin_row();
      w.integer(i);
      w.text("line\n\"" + std::to_string(i) + "\"");
      w.end_row();
    }
    w.add_message("(3 rows affected)");
    w.begin_set();
    w.column("c");
    w.set_duration_ms(4);
    return w;
  };
  for (const std::optional<std::string>& error : {std::optional<std::string>{}, std::optional<std::string>{"x \"y\""}}) {
    const std::string plain = writer().take_response_json(error);
    const std::string expected = std::string(ostrafel::app::kReplyHead) + plain + "}";
    const ostrafel::app::CommandResult roomy =
        ostrafel::util::JsonText{writer().take_response_json(error, true), ostrafel::db::ResultWriter::kFrontRoom};
    EXPECT_EQ(roomy->value(), plain);
    EXPECT_EQ(ostrafel::app::reply_envelope(roomy), expected);
    EXPECT_EQ(ostrafel::app::reply_envelope(ostrafel::app::CommandResult(roomy)), expected);
    EXPECT_EQ(ostrafel::app::reply_envelope(ostrafel::app::CommandResult(ostrafel::util::JsonText{plain})), expected);
  }
  ostrafel::db::ResultWriter empty;
  const ostrafel::app::CommandResult none =
      ostrafel::util::JsonText{std::move(empty).take_response_json(std::nullopt, true), ostrafel::db::ResultWriter::kFrontRoom};
  EXPECT_EQ(ostrafel::app::reply_envelope(ostrafel::app::CommandResult(none)),
            R"({"ok":true,"value":{"results":[],"error":null}})");
}
