// The connection store on a temporary config folder. Nothing here stores a
// password (SQLite profiles, and Entra profiles without one); the password
// paths run against the keyring in the integration tests.

#include "src/aad/profile_ids.hpp"
#include "src/store/connection_store.hpp"
#include "src/store/record_json.hpp"
#include "temp_config.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace ostrafel::store {
namespace {

using ConnectionStore = testing::TempConfig;

SaveConnectionRequest sqlite_request(std::string name, std::optional<std::string> id = std::nullopt) {
  SaveConnectionRequest r;
  r.id = std::move(id);
  r.name = std::move(name);
  r.kind = DbKind::Sqlite;
  r.file_path = "/data/app.db";
  return r;
}

// A server profile that needs no password: it signs in through Entra.
SaveConnectionRequest entra_request(DbKind kind, std::optional<std::uint16_t> port) {
  SaveConnectionRequest r;
  r.name = "n";
  r.kind = kind;
  r.host = "h";
  r.port = port;
  r.auth_method = AuthMethod::AadInteractive;
  return r;
}

TEST_F(ConnectionStore, RefusesIncompleteRequestsBeforeTouchingAnything) {
  struct Case {
    const char* what;
    SaveConnectionRequest req;
    std::string error;
  };
  SaveConnectionRequest blank_name = sqlite_request(" \t\u3000");
  SaveConnectionRequest no_file = sqlite_request("n");
  no_file.file_path.reset();
  SaveConnectionRequest blank_file = sqlite_request("n");
  blank_file.file_path = "  ";
  SaveConnectionRequest no_host = entra_request(DbKind::Postgres, std::nullopt);
  no_host.host = " ";
  SaveConnectionRequest new_sql = entra_request(DbKind::SqlServer, std::nullopt);
  new_sql.auth_method = AuthMethod::Sql;
  SaveConnectionRequest blank_id_sql = new_sql;
  blank_id_sql.id = "   ";
  const std::vector<Case> cases = {
      {"blank name", blank_name, "connection name is required"},
      {"sqlite without a file path", no_file, "database file path is required"},
      {"sqlite with a blank file path", blank_file, "database file path is required"},
      {"server without host", no_host, "host is required"},
      {"new sql profile without password", new_sql, "password is required for a new connection"},
      {"an id of spaces counts as new", blank_id_sql, "password is required for a new connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto saved = upsert_connection(c.req);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(file("connections.json")));
}

TEST_F(ConnectionStore, NormalisesWhatItSaves) {
  SaveConnectionRequest req = sqlite_request("  Local \n");
  req.host = "   ";
  req.file_path = "  C:\\data\\app.db ";
  req.database = " main ";
  req.username = "\u00a0me\u00a0";
  req.tenant_id = "  ";
  req.client_id = " my-app ";
  req.color = " #ABCDEF ";
  auto saved = upsert_connection(req);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(std::regex_match(saved->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << saved->id;
  EXPECT_EQ(saved->name, "Local");
  EXPECT_EQ(saved->host, "");
  EXPECT_EQ(saved->file_path, "C:\\data\\app.db");
  EXPECT_EQ(saved->port, 0);
  EXPECT_EQ(saved->database, "");  // a SQLite file has no database name to keep
  EXPECT_EQ(saved->username, "me");
  EXPECT_EQ(saved->tenant_id, "common");
  EXPECT_EQ(saved->client_id, "my-app");
  EXPECT_EQ(saved->color, "#abcdef");

  auto listed = load_connections();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ(*listed, std::vector<ConnectionInfo>{*saved});
  EXPECT_EQ(get("connections.json"), serialize_connection_list_pretty(*listed));
  EXPECT_EQ(mode_of(file("connections.json")), 0600u);
}

TEST_F(ConnectionStore, DefaultPortsOnlyWhenTheRequestHasNone) {
  const std::vector<std::tuple<DbKind, std::optional<std::uint16_t>, std::uint16_t>> cases = {
      {DbKind::Postgres, std::nullopt, 5432}, {DbKind::Postgres, 0, 0},        {DbKind::MySql, std::nullopt, 3306},
      {DbKind::SqlServer, std::nullopt, 1433}, {DbKind::SqlServer, 14330, 14330},
  };
  for (const auto& [kind, port, expected] : cases) {
    auto saved = upsert_connection(entra_request(kind, port));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_EQ(saved->port, expected);
  }
  EXPECT_EQ(default_port_for_kind(DbKind::Sqlite), 0);
}

TEST_F(ConnectionStore, ColourRule) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt}, {" #ABCDEF ", "#abcdef"}, {"F76B15", "#f76b15"}, {"#Abc", "#aabbcc"},
      {"abc", "#aabbcc"},           {"None", std::nullopt},   {"NULL", std::nullopt}, {"", std::nullopt},
      {"red", std::nullopt},        {"#12345", std::nullopt}, {"##abc", std::nullopt}, {"#abcg", std::nullopt},
      {"#\u212a12", std::nullopt},  {"#1234567", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.value_or("(none)"));
    EXPECT_EQ(normalize_color(in), out);
  }
}

TEST_F(ConnectionStore, IdsAreKeptExactlyAndReSavesKeepTheirPlace) {
  SaveConnectionRequest a = entra_request(DbKind::SqlServer, std::nullopt);
  a.id = " abc ";
  a.auth_method = AuthMethod::Sql;  // an id no profile has, no password: appended without one
  ASSERT_TRUE(upsert_connection(a).has_value());
  ASSERT_TRUE(upsert_connection(sqlite_request("b", "b")).has_value());
  a.name = "renamed";
  ASSERT_TRUE(upsert_connection(a).has_value());

  auto list = load_connections();
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, " abc ");
  EXPECT_EQ((*list)[0].name, "renamed");
  EXPECT_EQ((*list)[1].id, "b");
  EXPECT_TRUE(find_connection(" abc ").has_value());
  auto trimmed = find_connection("abc");
  ASSERT_FALSE(trimmed.has_value());
  EXPECT_EQ(trimmed.error(), "unknown connection id: abc");
}

TEST_F(ConnectionStore, SharedIdsFindAndReplaceTheFirstAndRemoveAll) {
  put("connections.json",
      R"([["d","first","sqlite","",0,"",""],["x","other","sqlite","",0,"",""],["d","second","sqlite","",0,"",""]])");
  auto found = find_connection("d");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->name, "first");

  ASSERT_TRUE(upsert_connection(sqlite_request("replaced", "d")).has_value());
  auto list = load_connections();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].name, "replaced");
  EXPECT_EQ((*list)[2].name, "second");

  ASSERT_TRUE(remove_connection("d").has_value());
  list = load_connections();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front().id, "x");
}

TEST_F(ConnectionStore, RemovingAnUnknownIdRewritesTheSameFile) {
  ASSERT_TRUE(upsert_connection(sqlite_request("kept")).has_value());
  const std::string before = get("connections.json");
  ASSERT_TRUE(remove_connection("nobody").has_value());
  EXPECT_EQ(get("connections.json"), before);
}

TEST_F(ConnectionStore, ADamagedFileFailsEveryChangeAndIsNeverOverwritten) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"", "parse connections: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
      {" \n\t", "parse connections: parse error at line 2, column 2: syntax error while parsing value - unexpected "
                "end of input; expected '[', '{', or a literal"},
      {R"({"id":"x"})", "parse connections: invalid type: map, expected a list"},
      {R"([["x","n","sqlite","",0,"",""],["y"]])",
       "parse connections: entry 2: invalid length 1, expected struct ConnectionInfo with 13 elements"},
      // A file nested a million levels deep is refused before it is parsed.
      {std::string(1'000'000, '[') + std::string(1'000'000, ']'),
       "parse connections: JSON nested more than 512 levels deep"},
      {"[" + std::string(1'000'000, '{') , "parse connections: JSON nested more than 512 levels deep"},
  };
  for (const auto& [text, error] : files) {
    SCOPED_TRACE(text.substr(0, 80));
    put("connections.json", text);
    auto loaded = load_connections();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), error);
    auto saved = upsert_connection(sqlite_request("n"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), error);
    auto removed = remove_connection("x");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), error);
    auto found = find_connection("x");
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error(), error);
    EXPECT_EQ(get("connections.json"), text);
  }
}

TEST_F(ConnectionStore, NoFileIsAnEmptyList) {
  auto list = load_connections();
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(save_connections({}).has_value());
  EXPECT_EQ(get("connections.json"), "[]");
}

}  // namespace
}  // namespace ostrafel::store
