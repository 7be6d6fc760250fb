// The whole road of a SQL Server profile through the loopback test host, as
// the page travels it: save (the password into the test keyring), open with
// the schema listing, run GO batches, and a failing batch beside its
// results, all as HTTP calls to /invoke on the real test host process.

#include "fixture.hpp"

#include "tests/support/testhost_process.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sqlserver_test {
namespace {

class SqlServerTestHostRoad : public ostrafel::testing::TestHostFixture {
 protected:
  void SetUp() override {
    // The test keyring's bus, and the stand-in's CA as the system's roots.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr) << "needs the environment of `scripts/test-env start DIR`";
    start_host("ostrafel-mssql-road",
               {std::string("DBUS_SESSION_BUS_ADDRESS=") + bus, "SSL_CERT_FILE=" + standin().ca()});
  }
};

TEST_F(SqlServerTestHostRoad, SaveOpenRunGoBatches) {
  json sc = kAcceptSa;
  sc["schema"] = {{{"schema", "dbo"}, {"table", "fruit"}, {"columns", {{{"name", "id"}, {"type", "int"}}}}}};
  standin().scenario(sc);

  const json saved = invoke("save_connection", {{"req",
                                                 {{"name", "Stand-in"}, {"kind", "sqlserver"}, {"host", "localhost"},
                                                  {"port", standin().port()}, {"database", ""}, {"username", "sa"},
                                                  {"password", "pw"}, {"encrypt", true}}}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  const std::string id = saved["value"]["id"];

  const json opened = invoke("open_connection", {{"id", id}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  EXPECT_EQ(opened["value"], json::parse(R"([{"schema":"dbo","name":"fruit",
      "columns":[{"name":"id","data_type":"int","nullable":true}]}])"));

  const json ran = invoke("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a\nGO 2\nPRINT 'done'"}});
  ASSERT_EQ(ran.value("ok", false), true) << ran.dump();
  const json& results = ran["value"]["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["rows"], json::parse("[[1]]"));
  EXPECT_EQ(results[1]["messages"], json::parse(R"j(["(1 row affected)"])j"));
  EXPECT_EQ(results[2]["messages"], json::parse(R"(["done"])"));
  EXPECT_TRUE(ran["value"]["error"].is_null());

  const json failed = invoke("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a\nGO\nTHROW 50001, 'boom', 1"}});
  ASSERT_EQ(failed.value("ok", false), true) << failed.dump();
  EXPECT_EQ(failed["value"]["results"].size(), 1u);
  EXPECT_EQ(failed["value"]["error"],
            "Batch 2 of 2 failed: query failed: Token error: 'boom' on server standin executing  on line 1 "
            "(code: 50001, state: 1, class: 16)");

  EXPECT_EQ(invoke("delete_connection", {{"id", id}}).value("ok", false), true);
  expect_no_violations();
}

}  // namespace
}  // namespace sqlserver_test
