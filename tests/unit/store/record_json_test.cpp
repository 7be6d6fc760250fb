// The JSON forms of the saved records: strict reading from store-file text
// and from command arguments, and the compact and pretty writing.

#include "src/aad/profile_ids.hpp"
#include "src/store/record_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrafel::store {
namespace {

// The thirteen keys of a profile up to `username`, then whatever `rest` adds.
std::string element(const std::string& rest = "", const std::string& port = "5432") {
  return R"({"id":"p1","name":"Prod","kind":"postgres","host":"db","port":)" + port +
         R"(,"database":"app","username":"me")" + rest + "}";
}

// A list of one profile of the keys up to `username`, `kind` its kind.
std::string with_kind(const std::string& kind) {
  return R"([{"id":"p1","name":"n","kind":)" + kind + R"(,"host":"","port":0,"database":"","username":""}])";
}

// The reading's error for the first profile's port, `problem` being what is
// wrong with it.
std::string port_failure(const std::string& problem) {
  return "entry 1: field `port`: " + problem + ", expected an integer from 0 to 65535";
}

ConnectionInfo defaults_profile() {
  ConnectionInfo p;
  p.id = "p1";
  p.name = "Prod";
  p.kind = DbKind::Postgres;
  p.host = "db";
  p.port = 5432;
  p.database = "app";
  p.username = "me";
  p.tenant_id = "common";
  p.client_id = std::string(aad::kDefaultClientId);
  return p;
}

struct ListCase {
  const char* what;
  std::string file;            // the whole connections.json text
  std::string error;           // expected failure; empty when it must read
  int kind = -1;               // expected kind of the first profile, when it reads
};

TEST(ConnectionListReading, FollowsTheFieldRules) {
  const std::string seven = R"(["p1","Prod","postgres","db",5432,"app","me"])";
  const std::vector<ListCase> cases = {
      {"an element without optional keys", "[" + element() + "]", "", 1},
      {"surrounding white space", " \r\n\t[" + element() + "]\n ", "", 1},
      {"null tenantId", "[" + element(R"(,"tenantId":null)") + "]",
       "entry 1: field `tenantId`: invalid type: null, expected a string"},
      {"null clientId", "[" + element(R"(,"clientId":null)") + "]",
       "entry 1: field `clientId`: invalid type: null, expected a string"},
      {"port 70000", "[" + element("", "70000") + "]",
       port_failure("invalid value: integer `70000`")},
      {"port -1", "[" + element("", "-1") + "]",
       port_failure("invalid value: integer `-1`")},
      {"port 1433.5", "[" + element("", "1433.5") + "]",
       port_failure("invalid type: floating point `1433.5`")},
      {"port 1433.0", "[" + element("", "1433.0") + "]",
       port_failure("invalid type: floating point `1433.0`")},
      {"port 1e3", "[" + element("", "1e3") + "]",
       port_failure("invalid type: floating point `1000.0`")},
      {"port as a string", "[" + element("", "\"1433\"") + "]",
       port_failure("invalid type: string \"1433\"")},
      {"port null", "[" + element("", "null") + "]",
       port_failure("invalid type: null")},
      {"port 0 and 65535 are ports", "[" + element("", "0") + "," + element("", "65535") + "]", "", 1},
      {"a kind with capitals", with_kind(R"("SQLite")"),
       "entry 1: field `kind`: unknown variant \"SQLite\", expected one of `sqlserver`, `postgres`, `mysql`, `sqlite`"},
      {"an unknown kind", with_kind(R"("oracle")"),
       "entry 1: field `kind`: unknown variant \"oracle\", expected one of `sqlserver`, `postgres`, `mysql`, `sqlite`"},
      {"the one-key form of a kind",
       with_kind(R"({"mysql":null})"), "", 2},
      {"the one-key form with a value",
       with_kind(R"({"mysql":1})"),
       "entry 1: field `kind`: invalid type: integer `1`, expected null as the value of variant `mysql`"},
      {"an empty map as kind", with_kind(R"({})"),
       "entry 1: field `kind`: invalid value: map with 0 entries, expected enum DbKind as a name or a map of one name"},
      {"a kind as a number", with_kind(R"(1)"),
       "entry 1: field `kind`: invalid type: integer `1`, expected enum DbKind"},
      {"an unknown sign-in method", "[" + element(R"(,"authMethod":"aad")") + "]",
       "entry 1: field `authMethod`: unknown variant \"aad\", expected one of `sql`, `aad_interactive`"},
      {"encrypt as a string", "[" + element(R"(,"encrypt":"true")") + "]",
       "entry 1: field `encrypt`: invalid type: string \"true\", expected a boolean"},
      {"seven values", "[" + seven + "]", "", 1},
      {"six values", R"([["p1","Prod","postgres","db",5432,"app"]])",
       "entry 1: invalid length 6, expected struct ConnectionInfo with 13 elements"},
      {"an empty array", "[[]]", "entry 1: invalid length 0, expected struct ConnectionInfo with 13 elements"},
      {"thirteen values", R"([["p1","Prod","postgres","db",5432,"app","me",true,"sql","t","c",null,"#aabbcc"]])", "", 1},
      {"fourteen values", R"([["p1","Prod","postgres","db",5432,"app","me",true,"sql","t","c",null,null,1]])",
       "entry 1: syntax error: trailing characters after the last element of struct ConnectionInfo with 13 elements"},
      {"a bad element before the missing ones", R"([["p1","Prod","cobol"]])",
       "entry 1: element 2 (`kind`): unknown variant \"cobol\", expected one of `sqlserver`, `postgres`, `mysql`, `sqlite`"},
      {"extra keys, password included", "[" + element(R"(,"password":"hunter2","x":[1,{"y":2}],"x":3)") + "]", "", 1},
      {"a repeated name", R"([{"id":"p1","name":"a","name":"b","kind":"sqlite","host":"","port":0,"database":"","username":""}])",
       "entry 1: duplicate field `name`"},
      {"the first problem in document order wins",
       R"([{"port":"x","id":"p1","name":"a","name":"b","kind":"sqlite","host":"","database":"","username":""}])",
       port_failure("invalid type: string \"x\"")},
      {"the first missing key in field order", R"([{"id":"p1","kind":"sqlite","port":0,"database":"","username":""}])",
       "entry 1: missing field `name`"},
      {"a bad second element", "[" + element() + R"(,{"id":"p2"}])", "entry 2: missing field `name`"},
      {"a string element", R"(["p1"])", "entry 1: invalid type: string \"p1\", expected struct ConnectionInfo"},
      {"an object, not a list", element(), "invalid type: map, expected a list"},
      {"zero bytes", "", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
                         "expected '[', '{', or a literal"},
      {"white space only", " \n", "parse error at line 2, column 1: syntax error while parsing value - unexpected end "
                                  "of input; expected '[', '{', or a literal"},
      {"text after the list", "[] x", "parse error at line 1, column 4: syntax error while parsing value - invalid "
                                      "literal; last read: '[] x'; expected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto list = deserialize_connection_list(c.file);
    if (c.error.empty()) {
      ASSERT_TRUE(list.has_value()) << list.error();
      ASSERT_FALSE(list->empty());
      EXPECT_EQ(static_cast<int>(list->front().kind), c.kind);
    } else {
      ASSERT_FALSE(list.has_value());
      EXPECT_EQ(list.error(), c.error);
    }
  }
}

TEST(ConnectionListReading, AbsentKeysTakeTheirDefaultsAndAreWrittenBack) {
  for (const std::string& file : {"[" + element() + "]", std::string(R"([["p1","Prod","postgres","db",5432,"app","me"]])")}) {
    auto list = deserialize_connection_list(file);
    ASSERT_TRUE(list.has_value()) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front(), defaults_profile());
    EXPECT_EQ(serialize_connection_info(list->front()),
              R"({"id":"p1","name":"Prod","kind":"postgres","host":"db","port":5432,"database":"app",)"
              R"("username":"me","encrypt":false,"authMethod":"sql","tenantId":"common",)"
              R"("clientId":"04b07795-8ddb-461a-bbee-02f9e1bf7b46","filePath":null,"color":null})");
  }
}

TEST(ConnectionListReading, ReadsEveryFieldOfAFullElement) {
  auto list = deserialize_connection_list(
      R"([{"color":"#abcdef","filePath":"/d/a.db","clientId":"c","tenantId":"t","authMethod":{"aad_interactive":null},)"
      R"("encrypt":true,"username":"u","database":"","port":1,"host":"h","kind":"sqlserver","name":"n","id":" x "}])");
  ASSERT_TRUE(list.has_value()) << list.error();
  const ConnectionInfo& p = list->front();
  EXPECT_EQ(p.id, " x ");
  EXPECT_EQ(p.kind, DbKind::SqlServer);
  EXPECT_EQ(p.port, 1);
  EXPECT_TRUE(p.encrypt);
  EXPECT_EQ(p.auth_method, AuthMethod::AadInteractive);
  EXPECT_EQ(p.tenant_id, "t");
  EXPECT_EQ(p.client_id, "c");
  EXPECT_EQ(p.file_path, "/d/a.db");
  EXPECT_EQ(p.color, "#abcdef");
}

TEST(RequestReading, ReadsCommandArgumentsByTheirRules) {
  using nlohmann::json;
  const json base = {{"name", "n"}, {"kind", "postgres"}, {"host", "h"}, {"database", ""}, {"username", ""},
                     {"password", ""}};
  {
    auto r = deserialize_save_connection_request(base);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->id.has_value());
    EXPECT_FALSE(r->port.has_value());
    EXPECT_EQ(r->tenant_id, "common");
    EXPECT_EQ(r->client_id, aad::kDefaultClientId);
  }
  json with_nulls = base;
  with_nulls["id"] = nullptr;
  with_nulls["port"] = nullptr;
  with_nulls["filePath"] = "";
  auto r = deserialize_save_connection_request(with_nulls);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->id.has_value());
  EXPECT_FALSE(r->port.has_value());
  EXPECT_EQ(r->file_path, "");  // an empty string stays a text

  struct Case {
    const char* what;
    json value;
    std::string error;
  };
  json no_password = base;
  no_password.erase("password");
  json numeric_password = base;
  numeric_password["password"] = 1234;
  json name_and_port = base;  // read in ascending key order: name before port
  name_and_port["name"] = 5;
  name_and_port["port"] = "x";
  const std::vector<Case> cases = {
      {"no password", no_password, "missing field `password`"},
      {"a password that is no text, its value not shown", numeric_password,
       "field `password`: invalid type: integer, expected a string"},
      {"keys in ascending order", name_and_port, "field `name`: invalid type: integer `5`, expected a string"},
      {"a string", "x", "invalid type: string \"x\", expected struct SaveConnectionRequest"},
      {"null", nullptr, "invalid type: null, expected struct SaveConnectionRequest"},
      {"seven values", json::array({nullptr, "n", "postgres", "h", nullptr, "", ""}),
       "invalid length 7, expected struct SaveConnectionRequest with 14 elements"},
      {"fifteen values",
       json::array({nullptr, "n", "postgres", "h", nullptr, "", "", "", false, "sql", "t", "c", nullptr, nullptr, 1}),
       "invalid length 15, expected struct SaveConnectionRequest with 14 elements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = deserialize_save_connection_request(c.value);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }

  auto eight = deserialize_save_connection_request(json::array({nullptr, "n", "mysql", "h", nullptr, "", "", "pw"}));
  ASSERT_TRUE(eight.has_value()) << eight.error();
  EXPECT_EQ(eight->kind, DbKind::MySql);
  EXPECT_EQ(eight->password, "pw");
  EXPECT_FALSE(eight->port.has_value());
}

TEST(RequestReading, SnippetRequestsAndSnippets) {
  using nlohmann::json;
  auto array_form = deserialize_save_snippet_request(json::array({nullptr, "sel", "d", "SELECT"}));
  ASSERT_TRUE(array_form.has_value()) << array_form.error();
  EXPECT_FALSE(array_form->id.has_value());
  EXPECT_EQ(array_form->expansion, "SELECT");

  auto three = deserialize_save_snippet_request(json::array({nullptr, "sel", "d"}));
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error(), "invalid length 3, expected struct SaveSnippetRequest with 4 elements");
  auto not_a_record = deserialize_save_snippet_request(true);
  ASSERT_FALSE(not_a_record.has_value());
  EXPECT_EQ(not_a_record.error(), "invalid type: boolean `true`, expected struct SaveSnippetRequest");

  auto five = deserialize_snippet_list(R"([["i","a","d","e","x"]])");
  ASSERT_FALSE(five.has_value());
  EXPECT_EQ(five.error(), "entry 1: syntax error: trailing characters after the last element of struct Snippet with 4 elements");
  auto no_description = deserialize_snippet_list(R"([{"id":"i","abbreviation":"a","expansion":"e"}])");
  ASSERT_FALSE(no_description.has_value());
  EXPECT_EQ(no_description.error(), "entry 1: missing field `description`");
  auto one = deserialize_snippet(R"({"id":"i","abbreviation":"a","description":"","expansion":"e"})");
  ASSERT_TRUE(one.has_value()) << one.error();
  EXPECT_EQ(serialize_snippet(*one), R"({"id":"i","abbreviation":"a","description":"","expansion":"e"})");
}

TEST(RecordWriting, EmptyListsAreTwoCharacters) {
  EXPECT_EQ(serialize_connection_list({}), "[]");
  EXPECT_EQ(serialize_connection_list_pretty({}), "[]");
  EXPECT_EQ(serialize_snippet_list({}), "[]");
  EXPECT_EQ(serialize_snippet_list_pretty({}), "[]");
}

TEST(RecordWriting, OneProfileIsSeventeenLinesInTheStoreFile) {
  ConnectionInfo p = defaults_profile();
  p.file_path = "/data/app.db";
  const std::vector<ConnectionInfo> list{p};
  EXPECT_EQ(serialize_connection_list_pretty(list),
            "[\n"
            "  {\n"
            "    \"id\": \"p1\",\n"
            "    \"name\": \"Prod\",\n"
            "    \"kind\": \"postgres\",\n"
            "    \"host\": \"db\",\n"
            "    \"port\": 5432,\n"
            "    \"database\": \"app\",\n"
            "    \"username\": \"me\",\n"
            "    \"encrypt\": false,\n"
            "    \"authMethod\": \"sql\",\n"
            "    \"tenantId\": \"common\",\n"
            "    \"clientId\": \"04b07795-8ddb-461a-bbee-02f9e1bf7b46\",\n"
            "    \"filePath\": \"/data/app.db\",\n"
            "    \"color\": null\n"
            "  }\n"
            "]");
  const std::vector<Snippet> two{{"a", "x", "", "1"}, {"b", "y", "", "2"}};
  EXPECT_EQ(serialize_snippet_list_pretty(two),
            "[\n  {\n    \"id\": \"a\",\n    \"abbreviation\": \"x\",\n    \"description\": \"\",\n"
            "    \"expansion\": \"1\"\n  },\n  {\n    \"id\": \"b\",\n    \"abbreviation\": \"y\",\n"
            "    \"description\": \"\",\n    \"expansion\": \"2\"\n  }\n]");
}

TEST(RecordWriting, EscapesOnlyWhatJsonNeeds) {
  ConnectionInfo p = defaults_profile();
  p.name = "a\"b\\c\td\x01\x7f/\xc3\xa9";
  const std::string text = serialize_connection_info(p);
  EXPECT_NE(text.find(R"("name":"a\"b\\c\td\u0001)" "\x7f" R"(/)" "\xc3\xa9" R"(")"), std::string::npos) << text;
  // And it reads back to the same profile.
  auto back = deserialize_connection_info(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace ostrafel::store
