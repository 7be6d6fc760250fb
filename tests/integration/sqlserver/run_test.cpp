// SQL texts on a SQL Server profile against the stand-in: GO batches and
// their counts, failures with the sets before them, messages and counts, the
// session carried from batch to batch, the database the session is in, the
// idle probe, raw runs and lost connections.

#include "fixture.hpp"

#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace sqlserver_test {
namespace {

// A result set with no binary column.
json set(json columns, json rows, json messages, json rows_affected) {
  return {{"columns", std::move(columns)}, {"rows", std::move(rows)}, {"duration_ms", 0},
          {"rows_affected", std::move(rows_affected)}, {"messages", std::move(messages)},
          {"binary_columns", json::array()}};
}

// The result sets without their duration (one value for all of a run).
json without_durations(json reply) {
  for (json& s : reply["results"]) s["duration_ms"] = 0;
  return reply;
}

constexpr const char* kServerError =
    "query failed: Token error: 'boom' on server standin executing  on line 1 (code: 50001, state: 1, class: 16)";

TEST_F(SqlServerRuns, GoBatchesRunOneRequestPerExecution) {
  standin().scenario(kAcceptSa);
  const json one = set({"a"}, {{1}}, {"(1 row affected)"}, 1);
  const json two = set({"b"}, {{2}}, {"(1 row affected)"}, 1);

  EXPECT_EQ(without_durations(run_script("SELECT 1 AS a\nGO\nSELECT 2 AS b")),
            json({{"results", {one, two}}, {"error", nullptr}}));
  EXPECT_EQ(without_durations(run_script("SELECT 1 AS a\ngo 3\n")),
            json({{"results", {one, one, one}}, {"error", nullptr}}));

  const json log = standin().log()["connections"];
  ASSERT_EQ(log.size(), 1u);  // one session for every run
  std::vector<int> ids;
  for (const json& r : log[0]["requests"]) {
    EXPECT_EQ(r["kind"], "sql_batch");  // never an sp_executesql call
    ids.push_back(r["packet_ids"][0]);
  }
  EXPECT_EQ(ids, (std::vector<int>{2, 3, 4, 5, 6}));
  EXPECT_EQ(requests(), (std::vector<std::string>{"SELECT 1 AS a", "SELECT 2 AS b", "SELECT 1 AS a",
                                                   "SELECT 1 AS a", "SELECT 1 AS a"}));

  // A script of nothing but GO lines sends nothing and answers one empty set.
  EXPECT_EQ(without_durations(run_script("GO\n\n  go 2\n")),
            json({{"results", {set(json::array(), json::array(), json::array(), nullptr)}}, {"error", nullptr}}));
  EXPECT_EQ(requests().size(), 5u);
  expect_no_violations();
}

TEST_F(SqlServerRuns, AFailingBatchEndsTheScriptBesideTheSetsBeforeIt) {
  standin().scenario(kAcceptSa);
  const json one = set({"a"}, {{1}}, {"(1 row affected)"}, 1);
  struct Case {
    const char* name;
    std::string sql;
    json results;
    std::string error;
    std::size_t requests;  // sent by this run
  };
  const Case cases[] = {
      {"second of three", "SELECT 1 AS a\nGO\nTHROW 50001, 'boom', 1\nGO\nSELECT 3 AS c", {one},
       std::string("Batch 2 of 3 failed: ") + kServerError, 2},
      {"the only batch", "THROW 50001, 'boom', 1", json::array(), kServerError, 1},
      {"second repetition", "BEGIN TRAN\nGO\nCOMMIT\nGO 2", {set(json::array(), json::array(), json::array(), nullptr),
                                                               set(json::array(), json::array(), json::array(), nullptr)},
       "Batch 2 (repetition 2 of 2) failed: query failed: Token error: 'The COMMIT TRANSACTION request has no "
       "corresponding BEGIN TRANSACTION.' on server standin executing  on line 1 (code: 3902, state: 1, class: 16)",
       3},
      {"an error among the statements of one batch drops that batch's sets",
       "SELECT 1 AS a\nGO\nSELECT 2 AS b; THROW 50001, 'boom', 1; SELECT 3 AS c", {one},
       std::string("Batch 2 of 2 failed: ") + kServerError, 2},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = without_durations(run_script(c.sql));
    EXPECT_EQ(reply["results"], c.results);
    EXPECT_EQ(reply["error"], c.error);
    sent += c.requests;
    EXPECT_EQ(requests().size(), sent);
  }
  // The transaction of the third case was carried by its COMMIT (the stand-in
  // checks every descriptor), and the session is still the first one.
  EXPECT_EQ(connections(), 1u);
  expect_no_violations();
}

TEST_F(SqlServerRuns, MessagesAndCountsLandInTheirSets) {
  json sc = kAcceptSa;
  sc["replies"] = {
      {{"sql", "UPDATE t SET x = 1"}, {"tokens", {{{"t", "done"}, {"count", 3}}}}},
      {{"sql", "EXEC quiet"}, {"tokens", {{{"t", "done"}, {"status", 0}}, {{"t", "done"}, {"status", 0}}}}},
      {{"sql", "EXEC proc_count"},
       {"tokens", {{{"t", "doneproc"}, {"count", 1}}}}, {"exact", true}},
  };
  standin().scenario(sc);
  struct Case {
    const char* name;
    std::string sql;
    json results;
  };
  const Case cases[] = {
      {"PRINT then SELECT", "PRINT 'hello'; SELECT 1 AS a",
       {set({"a"}, {{1}}, {"hello", "(1 row affected)"}, 1)}},
      {"an UPDATE alone", "UPDATE t SET x = 1", {set(json::array(), json::array(), {"(3 rows affected)"}, nullptr)}},
      {"UPDATE then SELECT", "UPDATE t SET x = 1; SELECT 2 AS b",
       {set({"b"}, {{2}}, {"(3 rows affected)", "(1 row affected)"}, 1)}},
      {"SELECT then UPDATE", "SELECT 2 AS b; UPDATE t SET x = 1",
       {set({"b"}, {{2}}, {"(1 row affected)", "(3 rows affected)"}, 1)}},
      {"two SELECTs", "SELECT 1 AS a; SELECT 2 AS b",
       {set({"a"}, {{1}}, {"(1 row affected)"}, 1), set({"b"}, {{2}}, {"(1 row affected)"}, 1)}},
      {"only DONE tokens without a count", "EXEC quiet", {set(json::array(), json::array(), json::array(), nullptr)}},
      {"a DONEPROC with a count", "EXEC proc_count", {set(json::array(), json::array(), {"(1 row affected)"}, nullptr)}},
      {"an INFO with class 10", "RAISERROR('careful', 10, 1)", {set(json::array(), json::array(), {"careful"}, nullptr)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json reply = without_durations(run_script(c.sql));
    EXPECT_EQ(reply["results"], c.results);
    EXPECT_TRUE(reply["error"].is_null()) << reply.dump();
  }
  expect_no_violations();
}

TEST_F(SqlServerRuns, TheSessionCarriesFromBatchToBatchAndFollowsItsDatabase) {
  json sc = kAcceptSa;
  sc["databases"] = {"master", "sales", "hr"};
  // A temporary table exists only in the session: these answers come only
  // for SQL batches, as one session's requests.
  sc["replies"] = {
      {{"sql", "CREATE TABLE #t (a int)"}, {"kind", "sql_batch"}, {"tokens", {{{"t", "done"}}}}},
      {{"sql", "INSERT INTO #t VALUES (1)"}, {"kind", "sql_batch"}, {"tokens", {{{"t", "done"}, {"count", 1}}}}},
  };
  standin().scenario(sc);

  const json reply = without_durations(run_script(
      "USE sales\nGO\nSELECT DB_NAME() AS db\nGO\nCREATE TABLE #t (a int)\nGO\nINSERT INTO #t VALUES (1)"));
  EXPECT_TRUE(reply["error"].is_null()) << reply.dump();
  ASSERT_EQ(reply["results"].size(), 4u);
  EXPECT_EQ(reply["results"][0]["messages"], json({"Changed database context to 'sales'."}));
  EXPECT_EQ(reply["results"][1]["rows"], json({{"sales"}}));
  EXPECT_EQ(reply["results"][3]["messages"], json({"(1 row affected)"}));
  EXPECT_EQ(registry->database_override(p.id), "sales");
  EXPECT_EQ(connections(), 1u);

  // The database the server reports counts, also when a later batch fails.
  const json failed = run_script("USE hr\nGO\nTHROW 50001, 'boom', 1");
  EXPECT_EQ(failed["error"], std::string("Batch 2 of 2 failed: ") + kServerError);
  EXPECT_EQ(registry->database_override(p.id), "hr");

  // A new session starts where the old one was.
  registry->discard_connection(p.id);
  EXPECT_EQ(run_script("SELECT DB_NAME() AS db")["results"][0]["rows"], json({{"hr"}}));
  EXPECT_EQ(standin().log()["connections"].at(1)["login"]["database"], "hr");

  // A USE the server refuses changes nothing.
  const json refused = run_script("USE nowhere");
  EXPECT_THAT(refused["error"].get<std::string>(), ::testing::HasSubstr("Database 'nowhere' does not exist"));
  EXPECT_EQ(registry->database_override(p.id), "hr");
  expect_no_violations();
}

TEST_F(SqlServerRuns, AnIdleSessionIsProbedAfter30SecondsAndReplacedWhenDead) {
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql", "SELECT 1"}, {"kind", "sql_batch"}, {"delivery", {{"close", true}}}}};
  standin().scenario(sc);
  const json one = set({"a"}, {{1}}, {"(1 row affected)"}, 1);

  ASSERT_EQ(without_durations(run_script("SELECT 1 AS a"))["results"], json({one}));
  clock->advance(29s + 999ms);  // 29 whole seconds: no probe
  ASSERT_EQ(without_durations(run_script("SELECT 1 AS a"))["results"], json({one}));
  EXPECT_EQ(requests(0), (std::vector<std::string>{"SELECT 1 AS a", "SELECT 1 AS a"}));

  // 30 s since the last run: the probe finds the session dead (the server
  // drops it), a new one runs the text, and nothing of the probe shows.
  clock->advance(30s);
  const json reply = run_script("SELECT 1 AS a");
  EXPECT_EQ(without_durations(reply), json({{"results", {one}}, {"error", nullptr}}));
  ASSERT_EQ(connections(), 2u);
  EXPECT_EQ(requests(0), (std::vector<std::string>{"SELECT 1 AS a", "SELECT 1 AS a", "SELECT 1"}));
  EXPECT_EQ(requests(1), (std::vector<std::string>{"SELECT 1 AS a"}));
  expect_no_violations();
}

TEST_F(SqlServerRuns, APassedProbeKeepsTheSession) {
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql", "SELECT 1"},
                    {"kind", "sql_batch"},
                    {"tokens", {{{"t", "info"}, {"number", 1}, {"message", "still here"}},
                                {{"t", "colmetadata"}, {"columns", {{{"name", ""}, {"type", "int"}}}}},
                                {{"t", "row"}, {"values", {1}}},
                                {{"t", "done"}, {"count", 1}}}}}};
  standin().scenario(sc);
  run_script("SELECT 2 AS b");
  clock->advance(31s);
  EXPECT_EQ(without_durations(run_script("SELECT 2 AS b"))["results"],
            json({set({"b"}, {{2}}, {"(1 row affected)"}, 1)}));
  EXPECT_EQ(connections(), 1u);
  EXPECT_EQ(requests(), (std::vector<std::string>{"SELECT 2 AS b", "SELECT 1", "SELECT 2 AS b"}));
  // Verified again by the probe and the run: no probe right after.
  run_script("SELECT 2 AS b");
  EXPECT_EQ(requests().size(), 4u);

  // A probe answered with a server error also leads to a new session.
  sc["replies"] = {{{"sql", "SELECT 1"}, {"kind", "sql_batch"},
                    {"tokens", {{{"t", "error"}, {"number", 1}, {"message", "no"}, {"class", 16}},
                                {{"t", "done"}, {"status", {"error"}}}}}}};
  standin().call({{"op", "scenario"}, {"scenario", sc}});
  registry->discard_connection(p.id);
  run_script("SELECT 2 AS b");
  clock->advance(30s);
  EXPECT_EQ(without_durations(run_script("SELECT 2 AS b"))["results"].size(), 1u);
  const json log = standin().log()["connections"];
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["requests"].size(), 1u);
  expect_no_violations();
}

TEST_F(SqlServerRuns, RawRunsSendTheWholeTextOnce) {
  json sc = kAcceptSa;
  const std::string text = "SELECT 1 AS a\nGO\nSELECT 2 AS b";
  sc["replies"] = {{{"sql", text},
                    {"kind", "sql_batch"},
                    {"tokens", {{{"t", "colmetadata"}, {"columns", {{{"name", "a"}, {"type", "int"}}}}},
                                {{"t", "row"}, {"values", {1}}},
                                {{"t", "done"}, {"count", 1}}}}}};
  standin().scenario(sc);
  EXPECT_EQ(run_raw(text)[0]["rows"], json({{1}}));
  EXPECT_EQ(requests(), std::vector<std::string>{text});

  // A failing statement: the failure alone, no sets.
  EXPECT_EQ(run_raw("SELECT 1 AS a; THROW 50001, 'boom', 1"), json({{"failure", kServerError}}));
  expect_no_violations();
}

TEST_F(SqlServerRuns, ALostConnectionMidScriptIsAFailureAndReadOnlyTextRunsAgain) {
  json sc = kAcceptSa;
  sc["replies"] = {{{"sql", "SELECT 3 AS c"},
                    {"kind", "sql_batch"},
                    {"tokens", {{{"t", "colmetadata"}, {"columns", {{{"name", "c"}, {"type", "int"}}}}},
                                {{"t", "row"}, {"values", {3}}},
                                {{"t", "done"}, {"count", 1}}}},
                    {"delivery", {{"stop_after", 20}}}}};
  standin().scenario(sc);
  const std::string script = "SELECT 1 AS a\nGO\nSELECT 2 AS b\nGO\nSELECT 3 AS c\nGO\nSELECT 4 AS d";

  // On the run itself: a failure that says the connection is gone, no sets.
  auto first = run(db::run_sql(p, script, registry, false, ctx()));
  ASSERT_FALSE(first);
  EXPECT_FALSE(first.error().connection_ok());
  // The server went away inside a packet.
  const std::string lost = "query failed: An error occured during the attempt of performing I/O: bytes remaining on stream";
  EXPECT_EQ(first.error().message, lost);

  // Through the retry: read-only text runs once more on a new session (which
  // fails the same way here); text that writes is not run again, and part of
  // it had reached the server.
  registry->discard_connection(p.id);
  EXPECT_EQ(run_script(script), json({{"failure", lost}}));
  EXPECT_EQ(connections(), 3u);
  registry->discard_connection(p.id);
  EXPECT_THAT(run_script("SELECT 1 AS a\nGO\nSELECT 3 AS c\nGO\nINSERT INTO t VALUES (1)")["failure"].get<std::string>(),
              ::testing::StartsWith("The outcome is unknown: the statement may have taken effect;"));
  EXPECT_EQ(connections(), 4u);
  expect_no_violations();
}

}  // namespace
}  // namespace sqlserver_test
