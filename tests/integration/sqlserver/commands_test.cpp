// A SQL Server profile through the real dispatcher, store and keyring: save,
// test, open with the schema listing, every column type as JSON, and Stop
// (ATTENTION) with the user's session and what it holds.

#include "fixture.hpp"
#include "tests/support/bridge_calls.hpp"
#include "tests/support/temp_home.hpp"

#include "src/app/dispatch.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace sqlserver_test {
namespace {

namespace app = ostrafel::app;

class SqlServerCommands : public ::testing::Test, protected ostrafel::testing::BridgeCalls {
 protected:
  app::CommandContext& bridge_context() override { return ctx_; }

  void SetUp() override {
    if (std::getenv("OSTRAFEL_TEST_ENV") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_FAIL() << "the SQL Server command tests need the environment of `scripts/test-env start DIR`";
    }
    ASSERT_NO_FATAL_FAILURE(home_.create("ostrafel-mssql", ostrafel::testing::TempHome::Bus::keep));
  }
  void TearDown() override {
    for (const std::string& id : saved_ids_) call("delete_connection", {{"id", id}});
    runtime_.reset();
    home_.remove();
  }

  json request(const std::string& password = "pw") {
    return {{"name", "stand-in"}, {"kind", "sqlserver"}, {"host", "localhost"}, {"port", standin().port()},
            {"database", ""}, {"username", "sa"}, {"password", password}, {"encrypt", true}};
  }
  std::string save() {
    const json saved = value_of("save_connection", {{"req", request()}});
    const std::string id = saved.value("id", std::string());
    saved_ids_.push_back(id);
    return id;
  }

  ostrafel::testing::TempHome home_;
  std::vector<std::string> saved_ids_;
  std::unique_ptr<util::Runtime> runtime_ = std::make_unique<util::Runtime>(2, 8);
  app::AppState state_;
  app::CommandContext ctx_{state_, *runtime_};
};

TEST_F(SqlServerCommands, SaveTestOpenAndListTheSchema) {
  json sc = kAcceptSa;
  sc["schema"] = {{{"schema", "dbo"}, {"table", "orders"},
                   {"columns", {{{"name", "id"}, {"type", "int"}, {"nullable", false}},
                                {{"name", "note"}, {"type", "nvarchar"}, {"nullable", true}}}}},
                  {{"schema", "sales"}, {"table", "regions"}, {"columns", {{{"name", "code"}, {"type", "char"}}}}}};
  standin().scenario(sc);

  EXPECT_EQ(value_of("test_connection_params", {{"req", request()}}), nullptr);
  EXPECT_THAT(error_of("test_connection_params", {{"req", request("wrong")}}),
              ::testing::StartsWith("SQL Server login failed: Token error: 'Login failed for user 'sa'.'"));

  const std::string id = save();
  const json listing = value_of("open_connection", {{"id", id}});
  EXPECT_EQ(listing, json::parse(R"([
    {"schema":"dbo","name":"orders","columns":[{"name":"id","data_type":"int","nullable":false},
                                               {"name":"note","data_type":"nvarchar","nullable":true}]},
    {"schema":"sales","name":"regions","columns":[{"name":"code","data_type":"char","nullable":true}]}])"));
  // The open made the user's session; the check and the catalogue query
  // travelled on a connection of their own.
  const json log = standin().log()["connections"];
  EXPECT_EQ(log.size(), 4u);  // two tests, the user's session, the reads
  EXPECT_EQ(log[2]["requests"].size(), 0u);
  EXPECT_EQ(log[3]["requests"].size(), 2u);
  EXPECT_EQ(log[3]["requests"][0]["sql"], "SELECT 1");
  expect_no_violations();
}

// A catalogue query the server never answers: open_connection gives up after
// the connect time-out (two seconds here, set through the state) and closes
// the connection it ran on, never the user's session; Stop ends the wait at
// once, long before the kind's own.
TEST_F(SqlServerCommands, ASchemaReadThatNeverAnswersEndsAtTheTimeOutOrAtStop) {
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql_regex", "SELECT s\\.name AS schema_name, .*"}, {"delivery", {{"stall", true}}}}};
  standin().scenario(sc);
  const std::string id = save();
  state_.answer_limit = std::chrono::milliseconds(2000);
  EXPECT_EQ(call("open_connection", {{"id", id}}),
            json({{"ok", false}, {"error", "the server did not answer within 2 s"}}));
  const json closed = standin().log({{"closed", 1}, {"timeout_ms", 10000}})["connections"];
  EXPECT_FALSE(closed[0]["closed"]);
  EXPECT_TRUE(closed[1]["closed"]);
  EXPECT_TRUE(state_.registry->has_connection(id));

  state_.answer_limit = std::chrono::milliseconds(0);
  auto opening = send("open_connection", {{"id", id}});
  // The check and the catalogue query of the second reading connection have arrived.
  ASSERT_EQ(standin().log({{"requests", 4}, {"timeout_ms", 10000}})["connections"].size(), 3u);
  send("cancel_query", {{"id", id}});
  EXPECT_EQ(wait(opening), json({{"ok", false}, {"error", "cancelled: the schema read was stopped"}}));
  expect_no_violations();
}

TEST_F(SqlServerCommands, EveryColumnTypeArrivesAsItsJson) {
  standin().scenario(kAcceptSa);
  const std::string id = save();
  const json reply = value_of("execute_query", {{"id", id}, {"sql", "SELECT * FROM all_types"}});
  ASSERT_EQ(reply["results"].size(), 1u) << reply.dump();
  const json& result = reply["results"][0];
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_EQ(result["rows_affected"], 3);
  EXPECT_EQ(result["messages"], json({"(3 rows affected)"}));
  const json names = json::parse(R"(["c_null","c_tinyint_nn","c_bit_nn","c_smallint_nn","c_int_nn","c_bigint_nn",
    "c_real_nn","c_float_nn","c_money_nn","c_smallmoney_nn","c_datetime_nn","c_smalldatetime_nn","c_tinyint",
    "c_smallint","c_int","c_bigint","c_bit","c_real","c_float","c_money","c_smallmoney","c_datetime",
    "c_smalldatetime","c_guid","c_decimal_38_0","c_decimal_38_37","c_numeric_10_2","c_decimal_5_2",
    "c_decimal_28_10","c_date_min","c_date_max","c_time_0","c_time_3","c_time_7","c_datetime2_0","c_datetime2_7",
    "c_dto_0","c_dto_7","c_varbinary","c_varbinary_max","c_binary","c_varchar","c_varchar_1252","c_varchar_1251",
    "c_varchar_932","c_varchar_max","c_char","c_nvarchar","c_nvarchar_max","c_nchar","c_xml","c_text","c_ntext",
    "c_image"])");
  EXPECT_EQ(result["columns"], names);
  const json row1 = json::parse(R"([null,255,true,-32768,-2147483648,-9223372036854775808,1.5,1234.5,
    "922337203685477.5807","214748.3647","2024-02-29 13:45:30.996666666","2079-06-06 23:59:00",7,-2,42,
    9007199254740993,true,0.5,2.75,"12.3456","-0.0001","1900-01-01 00:00:00.003333333","2000-01-01 12:30:00",
    "6f9619ff-8b86-d011-b42d-00c04fc964ff","99999999999999999999999999999999999999",
    "-9.1234567890123456789012345678901234567","-12345678.90","123.45","123456789012345678.0123456789",
    "0001-01-01","9999-12-31","23:59:59","12:34:56.789","01:02:03.123456700","2024-01-02 03:04:05",
    "9999-12-31 23:59:59.999999900","2024-01-02T03:04:05+00:00","2024-06-30T23:30:00.123456700-05:30",
    "0x00FF10","0x0102030405060708090A","0xDEAD0000","plain ascii","café crème","Привет","日本語",
    "a longer varchar(max) value in chunks","ab   ","Grüße, 世界 😀","nvarchar(max) ünïcödé text","xy  ",
    "<a b=\"1\">x</a>","legacy text","legacy ntext ü","0x89504E47"])");
  json row3 = json::array({nullptr, 0, false, 32767, 2147483647, 9223372036854775807LL, -0.25, -0.125,
                           "-922337203685477.5808", "-214748.3648", "1753-01-01 00:00:00", "1900-01-01 00:00:00"});
  while (row3.size() < names.size()) row3.push_back(nullptr);
  ASSERT_EQ(result["rows"].size(), 3u);
  EXPECT_EQ(result["rows"][0], row1);
  EXPECT_EQ(result["rows"][1], json(std::vector<json>(names.size(), nullptr)));
  EXPECT_EQ(result["rows"][2], row3);

  // Text in every code page family arrives as UTF-8.
  const json pages = value_of("execute_query", {{"id", id}, {"sql", "SELECT * FROM code_pages"}});
  EXPECT_EQ(pages["results"][0]["rows"][0],
            json::parse(R"(["Łódź žluťoučký","Съешь же ещё","Ærø façade €","Ελλάδα","İstanbul ğş","שלום","مرحبا",
              "Ąžuolas ėė","ĐƠƯ đơư","สวัสดี","こんにちは","中文简体","한국어","中文繁體"])"));

  // sql_variant cells of their base types, UDT cells as their bytes.
  const json variants = value_of("execute_query", {{"id", id}, {"sql", "SELECT * FROM variant_and_udt"}});
  ASSERT_EQ(variants["results"].size(), 1u) << variants.dump();
  EXPECT_EQ(variants["results"][0]["columns"],
            json::parse(R"(["v_int","v_nvarchar","v_decimal","v_datetime2","v_varbinary","v_money","v_smallmoney",
              "v_bit","v_float","v_guid","v_date","v_varchar","v_null","u_hierarchyid","u_geometry","u_null"])"));
  EXPECT_EQ(variants["results"][0]["rows"][0],
            json::parse(R"([5,"hé","-1.250","2024-01-02 03:04:05.678","0x0A0B","922337203685477.5807","-214748.3648",
              true,2.5,"6f9619ff-8b86-d011-b42d-00c04fc964ff","2024-02-29","café",null,"0x58",
              "0x00000000010C000000000000F03F0000000000000040",null])"));
  expect_no_violations();
}

// ---- Stop and the user's session, with the stand-in's log as the evidence

// A COMMIT the server takes a minute over; its effect comes at its end.
const json kSlowCommit = {{"sql", "COMMIT"},
                          {"tokens", {{{"t", "sleep"}, {"seconds", 60}},
                                      {{"t", "envchange"}, {"type", "commit_transaction"}, {"old_hex", ""}},
                                      {{"t", "done"}}}},
                          {"session", {{"transaction", nullptr}}}};

// The attentions connection `n` sent, each with how the stand-in acknowledged it.
std::vector<std::string> attentions(const json& log, std::size_t n = 0) {
  std::vector<std::string> out;
  for (const json& r : log["connections"].at(n)["requests"]) {
    if (r.value("kind", std::string()) == "attention") out.push_back(r.value("acknowledged", std::string("none")));
  }
  return out;
}

class SqlServerStop : public SqlServerCommands {
 protected:
  // Sends `sql`, waits until the stand-in has it (its request number `nth`
  // of the log), presses Stop and answers the run's reply.
  json stop_during(const std::string& id, const std::string& sql, std::size_t nth) {
    auto running = send("execute_query", {{"id", id}, {"sql", sql}});
    standin().log({{"requests", nth}, {"timeout_ms", 10000}});
    EXPECT_EQ(value_of("cancel_query", {{"id", id}}), nullptr);
    return wait(running);
  }
  // The session's @@SPID, which the stand-in makes 50 plus its connection's number.
  json spid(const std::string& id) {
    return value_of("execute_query", {{"id", id}, {"sql", "SELECT @@SPID AS spid"}})["results"][0]["rows"];
  }
  static json spid_of_connection(std::size_t n) {
    return json({{50 + standin().log()["connections"].at(n)["id"].get<int>()}});
  }
};

// The server acknowledges the attention: "cancelled", and the session goes on
// with its open transaction (the same @@SPID, a ROLLBACK that finds it).
TEST_F(SqlServerStop, AnAcknowledgedStopKeepsTheSessionAndItsTransaction) {
  for (const std::string& running : {std::string("WAITFOR DELAY '00:01:00'"), std::string("COMMIT")}) {
    SCOPED_TRACE(running);
    json sc = kAcceptSa;
    sc["replies"] = {kSlowCommit};
    standin().scenario(sc);
    const std::string id = save();
    value_of("execute_query", {{"id", id}, {"sql", "BEGIN TRANSACTION"}});
    EXPECT_EQ(stop_during(id, running, 2), json({{"ok", false}, {"error", "cancelled: query cancelled by user"}}));
    EXPECT_EQ(attentions(standin().log()), std::vector<std::string>{"response stopped"});
    EXPECT_EQ(spid(id), spid_of_connection(0));
    const json rollback = call("execute_query", {{"id", id}, {"sql", "ROLLBACK"}});
    EXPECT_EQ(rollback["ok"], true) << rollback.dump();
    EXPECT_EQ(rollback["value"]["error"], nullptr) << rollback.dump();
    EXPECT_EQ(standin().log()["connections"].size(), 1u);
    expect_no_violations();
  }
}

TEST_F(SqlServerStop, StopWithNothingRunningDoesNothing) {
  standin().scenario(kAcceptSa);
  const std::string id = save();
  value_of("execute_query", {{"id", id}, {"sql", "BEGIN TRANSACTION"}});
  EXPECT_EQ(value_of("cancel_query", {{"id", id}}), nullptr);
  EXPECT_EQ(spid(id), spid_of_connection(0));
  const json rollback = value_of("execute_query", {{"id", id}, {"sql", "ROLLBACK"}});
  EXPECT_EQ(rollback["error"], nullptr) << rollback.dump();
  EXPECT_EQ(attentions(standin().log()), std::vector<std::string>{});
  EXPECT_EQ(standin().log()["connections"].size(), 1u);
  expect_no_violations();
}

TEST_F(SqlServerStop, StopDuringTheSecondBatchOfAScriptSaysWhatRanBeforeIt) {
  standin().scenario(kAcceptSa);
  const std::string id = save();
  const json reply = stop_during(id, "SELECT 1 AS a\nGO\nWAITFOR DELAY '00:01:00'", 2);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["value"]["results"].size(), 1u);
  EXPECT_EQ(reply["value"]["results"][0]["rows"], json({{1}}));
  EXPECT_EQ(reply["value"]["error"], "cancelled: query cancelled by user in batch 2 of 2 (batch 1 ran before it)");
  EXPECT_EQ(attentions(standin().log()), std::vector<std::string>{"response stopped"});
  EXPECT_EQ(spid(id), spid_of_connection(0));
  expect_no_violations();
}

// A server that never acknowledges: after the settle limit the run answers
// that nobody knows what happened, the session closes, and the next run is
// told what went with it (a COMMIT under way leaves the transaction's fate
// unknown).
TEST_F(SqlServerStop, AStopNeverAcknowledgedClosesTheSessionAndTellsTheLoss) {
  state_.stop_settle_limit = std::chrono::milliseconds(100);
  const std::vector<std::pair<std::string, db::LostSession>> cases = {
      {"WAITFOR DELAY '00:01:00'", {.held = db::SessionState::transaction}},
      {"COMMIT", {.held = db::SessionState::transaction, .ending_transaction = true}},
  };
  for (const auto& [running, lost] : cases) {
    SCOPED_TRACE(running);
    json sc = kAcceptSa;
    sc["replies"] = {kSlowCommit};
    sc["replies"][0]["delivery"] = {{"ignore_attention", true}};
    sc["reply_delivery"] = {{"ignore_attention", true}};
    standin().scenario(sc);
    const std::string id = save();
    value_of("execute_query", {{"id", id}, {"sql", "BEGIN TRANSACTION"}});
    EXPECT_EQ(stop_during(id, running, 2), json({{"ok", false}, {"error", db::stop_unanswered_text()}}));
    EXPECT_TRUE(standin().log({{"closed", 1}, {"timeout_ms", 10000}})["connections"][0]["closed"]);
    EXPECT_EQ(call("execute_query", {{"id", id}, {"sql", "SELECT 2 AS b"}}),
              json({{"ok", false}, {"error", db::session_lost_text(lost)}}));
    const json again = value_of("execute_query", {{"id", id}, {"sql", "SELECT 3 AS c"}});
    EXPECT_EQ(again["results"][0]["rows"], json({{3}}));
    EXPECT_EQ(standin().log()["connections"].size(), 2u);
    expect_no_violations();
  }
}

// A schema read while the user's run waits on the server inside a
// transaction: it answers at once on a connection of its own; the user's
// run and transaction go on.
TEST_F(SqlServerStop, ASchemaReadDuringALongRunAnswersAtOnceAndLeavesTheTransaction) {
  json sc = kAcceptSa;
  sc["schema"] = {{{"schema", "dbo"}, {"table", "t"}, {"columns", {{{"name", "id"}, {"type", "int"}}}}}};
  standin().scenario(sc);
  const std::string id = save();
  value_of("execute_query", {{"id", id}, {"sql", "BEGIN TRANSACTION"}});
  auto running = send("execute_query", {{"id", id}, {"sql", "WAITFOR DELAY '00:01:00'"}});
  standin().log({{"requests", 2}, {"timeout_ms", 10000}});
  const json listing = value_of("refresh_schema", {{"id", id}});
  ASSERT_EQ(listing.size(), 1u) << listing.dump();
  EXPECT_EQ(listing[0]["name"], "t");
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);  // still running
  const json log = standin().log();
  ASSERT_EQ(log["connections"].size(), 2u);
  EXPECT_EQ(log["connections"][1]["requests"].size(), 1u);  // the catalogue query alone
  EXPECT_EQ(value_of("cancel_query", {{"id", id}}), nullptr);
  EXPECT_EQ(wait(running), json({{"ok", false}, {"error", "cancelled: query cancelled by user"}}));
  const json rollback = value_of("execute_query", {{"id", id}, {"sql", "ROLLBACK"}});
  EXPECT_EQ(rollback["error"], nullptr) << rollback.dump();
  EXPECT_EQ(spid(id), spid_of_connection(0));
  expect_no_violations();
}

// What a lost session held is told, never a silent new login: a COMMIT whose
// answer never came is of unknown outcome; SET values are named.
TEST_F(SqlServerStop, ALostSessionIsToldWithWhatItHeld) {
  const json lost_reply = {{"delivery", {{"close", true}}}};
  json commit = lost_reply;
  commit["sql"] = "COMMIT";
  json select = lost_reply;
  select["sql"] = "SELECT 1 AS a";
  struct Case {
    std::string first;  // run before the lost one
    json reply;         // the reply that is never answered
    std::string lost_run;
    ::testing::Matcher<std::string> answer;
  };
  const std::vector<Case> cases = {
      {"BEGIN TRANSACTION", commit, "COMMIT",
       ::testing::StartsWith("query failed: the session was lost while this text ran, and with it an open "
                             "transaction. " +
                             std::string(db::kOutcomeUnknownText))},
      {"SET IMPLICIT_TRANSACTIONS ON", select, "SELECT 1 AS a", ::testing::HasSubstr("SET values")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    json sc = kAcceptSa;
    sc["replies"] = {c.reply};
    standin().scenario(sc);
    const std::string id = save();
    value_of("execute_query", {{"id", id}, {"sql", c.first}});
    EXPECT_THAT(error_of("execute_query", {{"id", id}, {"sql", c.lost_run}}), c.answer);
    // Sent once, on the lost session only.
    const json log = standin().log();
    EXPECT_EQ(log["connections"].size(), 1u);
    EXPECT_EQ(log["connections"][0]["requests"].size(), 2u);
    expect_no_violations();
  }
}

TEST_F(SqlServerCommands, RawRunsAndErrorsBesideResults) {
  standin().scenario(kAcceptSa);
  const std::string id = save();
  const json reply =
      value_of("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a\nGO\nRAISERROR('bad', 16, 1)"}});
  EXPECT_EQ(reply["results"].size(), 1u);
  EXPECT_EQ(reply["error"],
            "Batch 2 of 2 failed: query failed: Token error: 'bad' on server standin executing  on line 1 "
            "(code: 50000, state: 1, class: 16)");
  const json raw = value_of("execute_query_raw", {{"id", id}, {"sql", "SELECT 1 AS a; SELECT 2 AS b"}});
  EXPECT_EQ(raw.size(), 2u);
  EXPECT_THAT(error_of("execute_query_raw", {{"id", id}, {"sql", "RAISERROR('bad', 16, 1)"}}),
              ::testing::StartsWith("query failed: Token error: 'bad'"));
  expect_no_violations();
}

// The SQL batches each connection sent, in order.
std::vector<std::string> batches_sent(const json& log) {
  std::vector<std::string> out;
  for (const json& c : log["connections"]) {
    for (const json& r : c.value("requests", json::array())) {
      if (r.value("kind", std::string()) == "sql_batch") out.push_back(r.value("sql", std::string()));
    }
  }
  return out;
}

TEST_F(SqlServerCommands, ShowplanRunsTheStatementBetweenOnAndOffAndAnswersItsPlanOnly) {
  json sc = kAcceptSa;
  sc["plans"] = {{"UPDATE dbo.Orders SET qty = 0",
                  {{{"NodeId", 2}, {"Parent", 1}, {"PhysicalOp", "Clustered Index Update"},
                    {"Argument", "OBJECT:([Shop].[dbo].[Orders].[PK_Orders])"}, {"TotalSubtreeCost", 0.25}}}}};
  standin().scenario(sc);
  const std::string id = save();
  const json sets = value_of("execute_query_raw",
                             {{"id", id}, {"sql", "UPDATE dbo.Orders SET qty = 0"}, {"showplan", true}});
  ASSERT_EQ(sets.size(), 1u);
  const json& columns = sets[0]["columns"];
  EXPECT_NE(std::find(columns.begin(), columns.end(), "PhysicalOp"), columns.end()) << columns.dump();
  ASSERT_EQ(sets[0]["rows"].size(), 2u);
  EXPECT_EQ(batches_sent(standin().log()),
            (std::vector<std::string>{"SET SHOWPLAN_ALL ON;", "UPDATE dbo.Orders SET qty = 0", "SET SHOWPLAN_ALL OFF;"}));
  // The option is off again: the next run is an ordinary one on the same session.
  const json after = value_of("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a"}});
  EXPECT_EQ(after["results"][0]["rows"], json({{1}}));
  EXPECT_EQ(standin().log()["connections"].size(), 1u);
  EXPECT_THAT(error_of("execute_query_raw", {{"id", id}, {"sql", "SELECT 1"}, {"showplan", "yes"}}),
              ::testing::HasSubstr("expected a boolean"));
  expect_no_violations();
}

TEST_F(SqlServerCommands, ASessionLostAfterShowplanOnFailsThePlanAndTheStatementNeverArrives) {
  // The ON answer arrives whole (a DONE token of 13 bytes in one packet),
  // then the server closes the session.
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql", "SET SHOWPLAN_ALL ON"},
                    {"tokens", {{{"t", "done"}, {"status", 0}}}},
                    {"session", {{"showplan_all", true}}},
                    {"delivery", {{"stop_after", 8 + 13}}}}};
  standin().scenario(sc);
  const std::string id = save();
  const std::string error =
      error_of("execute_query_raw", {{"id", id}, {"sql", "UPDATE dbo.Orders SET qty = 0"}, {"showplan", true}});
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(state_.registry->has_connection(id));
  for (const std::string& sent : batches_sent(standin().log({{"closed", 1}, {"timeout_ms", 10000}}))) {
    EXPECT_EQ(sent.find("UPDATE"), std::string::npos) << sent;
  }
  expect_no_violations();
}

TEST_F(SqlServerCommands, AFailedShowplanOffDiscardsTheSessionAndKeepsThePlan) {
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql", "SET SHOWPLAN_ALL OFF"},
                    {"tokens", {{{"t", "error"}, {"number", 1018}, {"class", 16}, {"message", "no"}},
                                {{"t", "done"}, {"status", {"error"}}}}}}};
  standin().scenario(sc);
  const std::string id = save();
  const json sets = value_of("execute_query_raw", {{"id", id}, {"sql", "SELECT * FROM t"}, {"showplan", true}});
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_FALSE(state_.registry->has_connection(id));
  // A new session answers the next run as an ordinary one.
  const json after = value_of("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a"}});
  EXPECT_EQ(after["results"][0]["rows"], json({{1}}));
  EXPECT_EQ(standin().log()["connections"].size(), 2u);
  expect_no_violations();
}

}  // namespace
}  // namespace sqlserver_test
