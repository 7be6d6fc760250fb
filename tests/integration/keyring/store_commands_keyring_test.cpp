// The store commands that touch passwords and Entra tokens, through the
// dispatcher, against the real keyring.

#include "keyring_env.hpp"
#include "src/platform/credential_store.hpp"
#include "tests/unit/store/command_caller.hpp"
#include "tests/unit/store/temp_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace ostrafel::store {
namespace {

using keyring_test::secret_tool_lookup;
using nlohmann::json;

class KeyringCommands : public testing::TempConfig {
 protected:
  KeyringCommands() : TempConfig(/*keep_session_bus=*/true) {}

  void SetUp() override {
    TempConfig::SetUp();
    if (!keyring_test::on_test_keyring()) GTEST_SKIP();
  }
  void TearDown() override {
    for (const auto& id : ids_) {
      platform::keychain_delete(platform::kCredentialService, platform::password_account(id));
      platform::keychain_delete(platform::kCredentialService, platform::refresh_token_account(id));
    }
    TempConfig::TearDown();
  }

  static json request(const json& id, const std::string& kind, const std::string& auth, const std::string& password) {
    return {{"id", id},       {"name", "n"},           {"kind", kind},          {"host", "db"},
            {"database", ""}, {"username", "me"},      {"password", password},  {"authMethod", auth}};
  }
  std::string saved_id(const json& reply) {
    ids_.push_back(reply.value("id", ""));
    return ids_.back();
  }
  void forget_later(const std::string& id) { ids_.push_back(id); }

  static std::optional<std::string> password_of(const std::string& id) {
    return secret_tool_lookup(platform::password_account(id));
  }
  static std::optional<std::string> refresh_token_of(const std::string& id) {
    return secret_tool_lookup(platform::refresh_token_account(id));
  }
  static void give_refresh_token(const std::string& id) {
    ASSERT_TRUE(platform::keychain_set(platform::kCredentialService, platform::refresh_token_account(id), "rt-1"));
  }

  testing::CommandCaller commands;

 private:
  std::vector<std::string> ids_;
};

TEST_F(KeyringCommands, PasswordsLiveInTheKeyringOnly) {
  const json saved = commands.ok("save_connection", {{"req", request(nullptr, "postgres", "sql", " s3cret ")}});
  const std::string id = saved_id(saved);
  EXPECT_EQ(password_of(id), " s3cret ");  // never trimmed
  EXPECT_FALSE(saved.contains("password"));
  EXPECT_EQ(get("connections.json").find("s3cret"), std::string::npos);

  // An empty password keeps the stored one; a new one replaces it.
  commands.ok("save_connection", {{"req", request(id, "postgres", "sql", "")}});
  EXPECT_EQ(password_of(id), " s3cret ");
  commands.ok("save_connection", {{"req", request(id, "mysql", "sql", "other")}});
  EXPECT_EQ(password_of(id), "other");

  // Turning the profile into SQLite leaves the password where it is.
  json to_sqlite = request(id, "sqlite", "sql", "ignored");
  to_sqlite["filePath"] = "/data/a.db";
  commands.ok("save_connection", {{"req", to_sqlite}});
  EXPECT_EQ(password_of(id), "other");

  EXPECT_EQ(commands.error("save_connection", {{"req", request(nullptr, "sqlserver", "sql", "")}}),
            "password is required for a new connection");

  EXPECT_EQ(commands.ok("delete_connection", {{"id", id}}), json(nullptr));
  EXPECT_EQ(password_of(id), std::nullopt);
  EXPECT_EQ(commands.ok("list_connections"), json::array());
}

TEST_F(KeyringCommands, LeavingEntraSignInForgetsItsTokensAfterTheSave) {
  const json saved = commands.ok("save_connection", {{"req", request(nullptr, "sqlserver", "aad_interactive", "")}});
  const std::string id = saved_id(saved);
  EXPECT_EQ(password_of(id), std::nullopt);
  give_refresh_token(id);

  commands.ok("save_connection", {{"req", request(id, "sqlserver", "aad_interactive", "")}});
  EXPECT_EQ(refresh_token_of(id), "rt-1");  // still Entra: kept

  // A save that fails after storing the password forgets nothing, and the
  // keyring is as it was: this profile had no password.
  const std::string good_file = get("connections.json");
  put("connections.json", "{");
  EXPECT_EQ(commands.error("save_connection", {{"req", request(id, "sqlserver", "sql", "pw")}}).rfind("parse connections: ", 0),
            0u);
  EXPECT_EQ(refresh_token_of(id), "rt-1");
  EXPECT_EQ(password_of(id), std::nullopt);
  EXPECT_EQ(get("connections.json"), "{");

  put("connections.json", good_file);
  const json as_sql = commands.ok("save_connection", {{"req", request(id, "sqlserver", "sql", "pw2")}});
  EXPECT_EQ(as_sql["authMethod"], "sql");
  EXPECT_EQ(refresh_token_of(id), std::nullopt);
  EXPECT_EQ(password_of(id), "pw2");
}

TEST_F(KeyringCommands, AFailedSavePutsThePasswordBackAsItWas) {
  const json saved = commands.ok("save_connection", {{"req", request(nullptr, "postgres", "sql", "first")}});
  const std::string id = saved_id(saved);
  const std::string good_file = get("connections.json");

  // Loading fails (a damaged file) or saving fails (the store file cannot be
  // replaced: a folder stands where its temporary file would go).
  const std::vector<std::pair<std::string, std::function<void()>>> breakages = {
      {"parse connections: ", [&] { put("connections.json", "{"); }},
      {"write connections: ", [&] { std::filesystem::create_directory(file("connections.json.tmp")); }},
  };
  for (const auto& [error, breakage] : breakages) {
    SCOPED_TRACE(error);
    breakage();
    const auto accounts_before = keyring_test::secret_tool_accounts();
    // A new profile: nothing of it stays in the keyring.
    EXPECT_EQ(commands.error("save_connection", {{"req", request(nullptr, "postgres", "sql", "typed-new")}}).rfind(error, 0),
              0u);
    EXPECT_EQ(keyring_test::secret_tool_accounts(), accounts_before);
    // An edited profile keeps the password it had.
    EXPECT_EQ(commands.error("save_connection", {{"req", request(id, "postgres", "sql", "typed-edit")}}).rfind(error, 0),
              0u);
    EXPECT_EQ(password_of(id), "first");
    std::filesystem::remove_all(file("connections.json.tmp"));
    put("connections.json", good_file);
  }
  commands.ok("save_connection", {{"req", request(id, "postgres", "sql", "second")}});
  EXPECT_EQ(password_of(id), "second");
}

TEST_F(KeyringCommands, DeletingRemovesSecretsOnlyAfterAGoodSave) {
  const json saved = commands.ok("save_connection", {{"req", request(nullptr, "sqlserver", "aad_interactive", "pw")}});
  const std::string id = saved_id(saved);
  EXPECT_EQ(password_of(id), "pw");  // an Entra profile may carry one too
  give_refresh_token(id);

  const std::string good_file = get("connections.json");
  put("connections.json", "not json");
  EXPECT_EQ(commands.error("delete_connection", {{"id", id}}).rfind("parse connections: ", 0), 0u);
  EXPECT_EQ(password_of(id), "pw");
  EXPECT_EQ(refresh_token_of(id), "rt-1");

  put("connections.json", good_file);
  EXPECT_EQ(commands.ok("delete_connection", {{"id", id}}), json(nullptr));
  EXPECT_EQ(password_of(id), std::nullopt);
  EXPECT_EQ(refresh_token_of(id), std::nullopt);

  // An id no profile has: no error, and its secrets go all the same.
  const std::string stray = "stray-" + id;
  forget_later(stray);
  ASSERT_TRUE(platform::keychain_set(platform::kCredentialService, platform::password_account(stray), "x"));
  EXPECT_EQ(commands.ok("delete_connection", {{"id", stray}}), json(nullptr));
  EXPECT_EQ(password_of(stray), std::nullopt);
}

}  // namespace
}  // namespace ostrafel::store
