// The whole road through the loopback test host, as the page travels it:
// save a SQLite profile, open it, run a query and read the rows, all as HTTP
// calls to /invoke on the real test host process.

#include "tests/support/testhost_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using nlohmann::json;

namespace {

// A table made directly through sqlite3 is read back through the test host, so the replies are
// checked against rows the host did not write. The fixture starts the host before the test body,
// with a session bus address under /nonexistent. The id in the save reply is what the later calls
// name the profile by, so a failed save ends the test. The last call checks the other reply shape,
// ok false with an error text.
class TestHostRoad : public ostrafel::testing::TestHostFixture {
 protected:
  void SetUp() override {
    start_host("ostrafel-road", {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrafel-test-bus"});
  }
};

}  // namespace

TEST_F(TestHostRoad, SaveOpenRunGetRows) {
  const std::string file = (root_ / "road.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, price REAL);"
                         "INSERT INTO fruit VALUES (1, 'apple', 0.5), (2, 'pear', 0.75);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the host is asked for the file, so this process holds no handle on it meanwhile.
  sqlite3_close(db);

  const json saved = invoke("save_connection", {{"req",
                                                 {{"name", "Fruit"}, {"kind", "sqlite"}, {"host", ""},
                                                  {"database", ""}, {"username", ""}, {"password", ""},
                                                  {"filePath", file}}}});
  // A reply without ok counts as false; the check has to end the test, since the next line reads
  // value.
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  const std::string id = saved["value"]["id"];

  const json opened = invoke("open_connection", {{"id", id}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  ASSERT_EQ(opened["value"].size(), 1u);
  EXPECT_EQ(opened["value"][0]["name"], "fruit");
  EXPECT_EQ(opened["value"][0]["columns"].size(), 3u);

  const json ran = invoke("execute_query", {{"id", id}, {"sql", "SELECT id, name, price FROM fruit ORDER BY id"}});
  ASSERT_EQ(ran.value("ok", false), true) << ran.dump();
  const json& set = ran["value"]["results"][0];
  EXPECT_EQ(set["columns"], json::parse(R"(["id","name","price"])"));
  EXPECT_EQ(set["rows"], json::parse(R"([[1,"apple",0.5],[2,"pear",0.75]])"));
  EXPECT_TRUE(ran["value"]["error"].is_null());

  const json failed = invoke("execute_query", {{"id", id}, {"sql", "SELECT * FROM vegetables"}});
  EXPECT_EQ(failed, json::parse(R"({"ok":false,"error":"query failed: error returned from database: (code: 1) no such table: vegetables"})"));
}
