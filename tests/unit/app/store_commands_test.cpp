// The store commands through the dispatcher, for everything that needs no
// keyring (the password paths are in the keyring integration tests).

#include "tests/unit/store/command_caller.hpp"
#include "tests/unit/store/temp_config.hpp"

#include <gtest/gtest.h>

namespace ostrafel::store {
namespace {

using nlohmann::json;

// The helpers plant state under an id straight in the command state, with no query run, and the
// tests then send a command and check what is left. A release shows in three places: the planted
// token has fired, the id is gone from the token map, and it is gone from the schema cache.
class StoreCommands : public testing::TempConfig {
 protected:
  testing::CommandCaller commands;

  // A null id asks for a new profile, and a given id is the one the profile is saved under. The
  // password stays empty so that saving needs no keyring.
  static json sqlite_req(const std::string& name, json id = nullptr) {
    return {{"id", id},         {"name", name},      {"kind", "sqlite"}, {"host", ""},
            {"database", ""},   {"username", ""},    {"password", ""},   {"filePath", "/data/app.db"}};
  }

  // A running query's token on `id`, to see whether a command released it.
  util::CancellationToken running_query(const std::string& id) {
    util::CancellationToken token;
    // The map gets a copy of the token while the caller keeps this one. The tests rely on both
    // sharing one state: firing the stored copy must show in the caller's fired().
    commands.state().cancel_tokens.with([&](auto& m) { m[id].push_back(token); });
    // An empty entry is enough, because schema_cached() only asks whether the key is there.
    commands.state().schema_cache.with([&](auto& m) { m[id] = {}; });
    return token;
  }
  bool still_registered(const std::string& id) {
    // This counts the id's key, not the tokens under it, so an id left with an empty list would
    // still count as registered.
    return commands.state().cancel_tokens.with([&](auto& m) { return m.count(id) == 1; });
  }
  bool schema_cached(const std::string& id) {
    return commands.state().schema_cache.with([&](auto& m) { return m.count(id) == 1; });
  }
};

TEST_F(StoreCommands, HistoryAndSessionAreTextsStoredAsGiven) {
  // Null means nothing was ever stored. It differs from the empty string, which is a stored text
  // and comes back as "" further down.
  EXPECT_EQ(commands.ok("read_history"), json(nullptr));
  // A read alone is enough to have the folder created.
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  EXPECT_EQ(commands.ok("read_session"), json(nullptr));

  EXPECT_EQ(commands.ok("write_session", {{"state", R"({"tabs":[1]})"}}), json(nullptr));
  EXPECT_EQ(commands.ok("read_session"), json(R"({"tabs":[1]})"));  // a string, not an object
  EXPECT_EQ(commands.ok("write_history", {{"state", ""}}), json(nullptr));
  EXPECT_EQ(commands.ok("read_history"), json(""));
  // The file holds the text byte for byte, without JSON quoting around it, and the history write
  // in between left it alone.
  EXPECT_EQ(get("session.json"), R"({"tabs":[1]})");

  EXPECT_EQ(commands.error("write_history", {{"state", json::object()}}),
            "invalid args `state` for command `write_history`: invalid type: map, expected a string");
  EXPECT_EQ(commands.error("write_session"),
            "invalid args `state` for command `write_session`: command write_session missing required key state");
}

TEST_F(StoreCommands, ATabTextInPartsIsWrittenOnceWholeWhenItsLastPartComes) {
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "SELECT 1;"}}), json(nullptr));
  EXPECT_EQ(get("session-tab-k-1.txt"), "SELECT 1;");

  // `more` holds a part back and `continued` joins it to the earlier ones. The last part has
  // `continued` without `more`, and that one triggers the write.
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "one "}, {"more", true}}), json(nullptr));
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "two "}, {"continued", true}, {"more", true}}), json(nullptr));
  // Nothing is written before the last part: the stored text stays as it was.
  EXPECT_EQ(get("session-tab-k-1.txt"), "SELECT 1;");
  // A whole text for another key, sent between the parts of k-1, must neither join them nor drop
  // them.
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-2"}, {"text", "other"}}), json(nullptr));
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "three"}, {"continued", true}}), json(nullptr));
  EXPECT_EQ(get("session-tab-k-1.txt"), "one two three");
  EXPECT_EQ(get("session-tab-k-2.txt"), "other");

  // A text whose last part never came is dropped by the next text's first part.
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "lost "}, {"more", true}}), json(nullptr));
  // Without `continued` this part starts afresh, so "lost " must not show up in the result.
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "new "}, {"more", true}}), json(nullptr));
  EXPECT_EQ(commands.ok("write_session_tab", {{"key", "k-1"}, {"text", "text"}, {"continued", true}}), json(nullptr));
  EXPECT_EQ(get("session-tab-k-1.txt"), "new text");

  // A part that continues nothing is refused, and writes nothing.
  EXPECT_EQ(commands.error("write_session_tab", {{"key", "k-1"}, {"text", "tail"}, {"continued", true}}),
            "invalid args `continued` for command `write_session_tab`: no earlier part of this text came");
  EXPECT_EQ(get("session-tab-k-1.txt"), "new text");
}

TEST_F(StoreCommands, SavingAConnection) {
  EXPECT_EQ(commands.ok("list_connections"), json::array());
  const json saved = commands.ok("save_connection", {{"req", sqlite_req(" Local ")}});
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["name"], "Local");
  // This pins the number of fields in the reply, so adding or removing one means changing it here.
  EXPECT_EQ(saved.size(), 13u);
  EXPECT_EQ(commands.ok("list_connections"), json::array({saved}));

  // A missing name fails while the arguments are decoded, with the "invalid args" prefix. A blank
  // name passes decoding and gets its own message, as the next test shows.
  json no_name = sqlite_req("x");
  no_name.erase("name");
  EXPECT_EQ(commands.error("save_connection", {{"req", no_name}}),
            "invalid args `req` for command `save_connection`: missing field `name`");
  EXPECT_EQ(commands.error("save_connection"),
            "invalid args `req` for command `save_connection`: command save_connection missing required key req");
  EXPECT_EQ(commands.error("save_connection", {{"req", "x"}}),
            "invalid args `req` for command `save_connection`: invalid type: string \"x\", expected struct "
            "SaveConnectionRequest");
}

TEST_F(StoreCommands, AFailedSaveReleasesNothingAGoodOneReleasesTheId) {
  util::CancellationToken token = running_query("c1");
  // The name is blank once trimmed, so the save is refused, and that must happen before the id's
  // token and cached schema are touched.
  EXPECT_EQ(commands.error("save_connection", {{"req", sqlite_req("   ", "c1")}}), "connection name is required");
  EXPECT_FALSE(token.fired());
  EXPECT_TRUE(still_registered("c1"));
  EXPECT_TRUE(schema_cached("c1"));

  const json saved = commands.ok("save_connection", {{"req", sqlite_req("ok", "c1")}});
  EXPECT_EQ(saved["id"], "c1");
  EXPECT_TRUE(token.fired());
  EXPECT_FALSE(still_registered("c1"));
  EXPECT_FALSE(schema_cached("c1"));
}

TEST_F(StoreCommands, DeleteAndCloseRelease) {
  const json saved = commands.ok("save_connection", {{"req", sqlite_req("gone")}});
  const std::string id = saved["id"];
  // Planted after the save, since a save with this id would itself have released it.
  util::CancellationToken token = running_query(id);
  EXPECT_EQ(commands.ok("delete_connection", {{"id", id}}), json(nullptr));
  EXPECT_TRUE(token.fired());
  EXPECT_EQ(commands.ok("list_connections"), json::array());
  // Deleting an unknown connection succeeds quietly, unlike deleting an unknown snippet.
  EXPECT_EQ(commands.ok("delete_connection", {{"id", "nobody"}}), json(nullptr));

  // A damaged store: the delete fails, but the id has been released all the same.
  put("connections.json", "[");
  util::CancellationToken second = running_query("c2");
  EXPECT_EQ(commands.error("delete_connection", {{"id", "c2"}}),
            "parse connections: parse error at line 1, column 2: syntax error while parsing value - unexpected end "
            "of input; expected '[', '{', or a literal");
  EXPECT_TRUE(second.fired());

  util::CancellationToken third = running_query("c3");
  EXPECT_EQ(commands.ok("close_connection", {{"id", "c3"}}), json(nullptr));
  // Closing again, with nothing left to release, gives the same null reply.
  EXPECT_EQ(commands.ok("close_connection", {{"id", "c3"}}), json(nullptr));
  EXPECT_TRUE(third.fired());

  EXPECT_EQ(commands.error("delete_connection"),
            "invalid args `id` for command `delete_connection`: command delete_connection missing required key id");
  EXPECT_EQ(commands.error("delete_connection", {{"id", 7}}),
            "invalid args `id` for command `delete_connection`: invalid type: integer `7`, expected a string");
}

TEST_F(StoreCommands, Snippets) {
  EXPECT_EQ(commands.ok("list_snippets"), json::array());
  // The request may also come as an array, its fields taken by position: the second element ends
  // up as the abbreviation, trimmed.
  const json saved = commands.ok("save_snippet", {{"req", json::array({nullptr, " sel ", "", "SELECT *"})}});
  EXPECT_EQ(saved["abbreviation"], "sel");
  EXPECT_EQ(commands.ok("list_snippets"), json::array({saved}));
  // Abbreviations are compared without regard to case, so "SEL" collides with the stored "sel".
  EXPECT_EQ(commands.error("save_snippet", {{"req", {{"abbreviation", "SEL"}, {"description", ""}, {"expansion", "x"}}}}),
            "a snippet with abbreviation \"SEL\" already exists");
  EXPECT_EQ(commands.error("delete_snippet", {{"id", "nope"}}), "unknown snippet id");
  EXPECT_EQ(commands.ok("delete_snippet", {{"id", saved["id"]}}), json(nullptr));
  // The expansion is missing too, but only the first missing field is named.
  EXPECT_EQ(commands.error("save_snippet", {{"req", {{"abbreviation", "x"}}}}),
            "invalid args `req` for command `save_snippet`: missing field `description`");
}

}  // namespace
}  // namespace ostrafel::store
