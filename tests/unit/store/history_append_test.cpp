// Adding runs to the stored query history: the page sends only the new
// entries and the back end puts them in front of history.json, with the same
// bytes the page would have written for the whole log.

#include "src/store/history_log.hpp"
#include "command_caller.hpp"
#include "temp_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace ostrafel::store {
namespace {

using nlohmann::json;

// An entry as the page's JSON writer gives it.
std::string entry(const std::string& id, const std::string& sql_text = "SELECT 1",
                  const std::string& error_text = "null") {
  return fmt::format(
      R"({{"id":"{}","executedAt":"2024-03-05T09:07:00.123Z","sql":"{}","truncated":false,"connectionId":"c-1",)"
      R"("connectionName":"prod-db","durationMs":12,"rows":1,"rowsAffected":null,"error":{}}})",
      id, sql_text, error_text);
}

std::string log_of(const std::vector<std::string>& entries) {
  return fmt::format(R"({{"version":1,"entries":[{}]}})", fmt::join(entries, ","));
}

std::string list_of(const std::vector<std::string>& entries) { return fmt::format("[{}]", fmt::join(entries, ",")); }

class HistoryAppend : public testing::TempConfig {
 protected:
  testing::CommandCaller commands;

  json append(const std::vector<std::string>& entries) {
    return commands.ok("append_history", {{"entries", list_of(entries)}});
  }
  std::vector<std::string> stored_ids() const {
    std::vector<std::string> ids;
    const json log = json::parse(get("history.json"));
    for (const auto& e : log["entries"]) ids.push_back(e["id"]);
    return ids;
  }
};

TEST_F(HistoryAppend, NewestFirstByteForByte) {
  // Escapes, a character outside the basic plane written as an escape pair
  // and one unpaired half (the page's writer gives that for a cut pair) all
  // stay as the page wrote them.
  const std::string odd = entry("a", R"(UPDATE t SET \"a\" = 1\n-- ✓ \ud83d\ude00 \ud83d)");
  EXPECT_EQ(append({odd}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({odd}));
  EXPECT_FALSE(std::filesystem::exists(file("history.json.tmp")));

  EXPECT_EQ(append({entry("c"), entry("b")}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({entry("c"), entry("b"), odd}));
  EXPECT_EQ(commands.ok("read_history"), json(log_of({entry("c"), entry("b"), odd})));

  // A list with nothing in it changes nothing.
  EXPECT_EQ(append({}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({entry("c"), entry("b"), odd}));
}

TEST_F(HistoryAppend, MembersInTheirOrderOthersDropped) {
  // White space, another member order, a repeated member, extra members, a
  // string "true" and a string count: stored as the page reads them back.
  EXPECT_EQ(append({R"( { "sql" : "x", "error":"boom", "id":"old", "id":"e", "executedAt":"t", "truncated":"true",
                     "connectionName":"n", "connectionId":"c", "durationMs":1.5, "rows":2, "rowsAffected":"4",
                     "extra":{"deep":[1,2]} } )"}),
            json(nullptr));
  EXPECT_EQ(get("history.json"),
            R"({"version":1,"entries":[{"id":"e","executedAt":"t","sql":"x","truncated":false,"connectionId":"c",)"
            R"("connectionName":"n","durationMs":1.5,"rows":2,"rowsAffected":null,"error":"boom"}]})");

  // A stored log written by hand: its entries come out in the same form, and
  // elements that are no entries are dropped, as the page drops them.
  put("history.json", R"({ "entries": [ )" + entry("s1") + R"(, [], {"id":1}, )" +
                          R"({"id":"s2","executedAt":"t","sql":"","connectionId":"c","connectionName":"n",)"
                          R"("durationMs":0,"rows":0,"error":null,"truncated":true,"rowsAffected":7} ], "version": 1.0 })");
  EXPECT_EQ(append({entry("new")}), json(nullptr));
  EXPECT_EQ(get("history.json"),
            log_of({entry("new"), entry("s1"),
                    R"({"id":"s2","executedAt":"t","sql":"","truncated":true,"connectionId":"c","connectionName":"n",)"
                    R"("durationMs":0,"rows":0,"rowsAffected":7,"error":null})"}));
}

TEST_F(HistoryAppend, AtMost500TheOldestDropped) {
  std::vector<std::string> full;
  for (int i = 0; i < 500; ++i) full.push_back(entry(fmt::format("s{}", i)));
  put("history.json", log_of(full));

  EXPECT_EQ(append({entry("n0")}), json(nullptr));
  auto ids = stored_ids();
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.front(), "n0");
  EXPECT_EQ(ids[1], "s0");
  EXPECT_EQ(ids.back(), "s498");

  EXPECT_EQ(append({entry("n2"), entry("n1")}), json(nullptr));
  ids = stored_ids();
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ((std::vector<std::string>(ids.begin(), ids.begin() + 4)), (std::vector<std::string>{"n2", "n1", "n0", "s0"}));
  EXPECT_EQ(ids.back(), "s496");

  // More than 500 new ones: the newest 500, none of the stored.
  std::vector<std::string> many;
  for (int i = 0; i < 501; ++i) many.push_back(entry(fmt::format("m{}", i)));
  EXPECT_EQ(append(many), json(nullptr));
  ids = stored_ids();
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.back(), "m499");

  // Only the first 500 elements of a stored log count, as when the page reads it.
  std::vector<std::string> overfull{R"({"id":1})"};
  for (int i = 0; i < 501; ++i) overfull.push_back(entry(fmt::format("o{}", i)));
  put("history.json", log_of(overfull));
  EXPECT_EQ(append({entry("n")}), json(nullptr));
  ids = stored_ids();
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(ids.back(), "o498");
}

TEST_F(HistoryAppend, SqlAndErrorAreCutToTheirLimits) {
  struct Case {
    const char* what;
    std::string sql;
    std::string stored_sql;
    bool truncated;
  };
  const std::string x = std::string(99'999, 'x');
  const std::string e_acute = "\xC3\xA9";   // two bytes, one code unit
  const std::string grin = "\xF0\x9F\x98\x80";  // four bytes, two code units
  std::string wide;
  for (int i = 0; i < 100'000; ++i) wide += e_acute;
  std::string escapes;
  for (int i = 0; i < 60'000; ++i) escapes += R"(\n\u00e9)";
  std::string escapes_cut;
  for (int i = 0; i < 50'000; ++i) escapes_cut += R"(\n\u00e9)";
  const Case cases[] = {
      {"150,000 characters keep 100,000", std::string(150'000, 'x'), std::string(100'000, 'x'), true},
      {"exactly 100,000 stay whole", x + "y", x + "y", false},
      {"two-byte characters count once", wide, wide, false},
      {"an escape counts once", escapes, escapes_cut, true},
      {"a pair cut in two leaves its first half", x + grin + "z", x + R"(\ud83d)", true},
      {"a pair that fits stays whole", std::string(99'998, 'x') + grin + "z", std::string(99'998, 'x') + grin, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file("history.json"));
    EXPECT_EQ(append({entry("e", c.sql)}), json(nullptr)) << c.what;
    std::string expected = entry("e", c.stored_sql);
    if (c.truncated) expected.replace(expected.find(R"("truncated":false)"), 17, R"("truncated":true)");
    EXPECT_EQ(get("history.json"), log_of({expected})) << c.what;
  }

  std::filesystem::remove(file("history.json"));
  EXPECT_EQ(append({entry("e", "SELECT 1", "\"" + std::string(1500, 'e') + "\"")}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({entry("e", "SELECT 1", "\"" + std::string(1000, 'e') + "\"")}));
}

TEST_F(HistoryAppend, OverlappingAppendsKeepEveryEntry) {
  constexpr int kThreads = 8;
  constexpr int kEach = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kEach; ++k) {
        const auto r = commands.call("append_history", {{"entries", list_of({entry(fmt::format("t{}_{}", t, k))})}});
        if (!r) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  const auto ids = stored_ids();
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  for (int t = 0; t < kThreads; ++t) {
    // Each thread's entries in the order it sent them, newest first.
    std::vector<int> order;
    for (const auto& id : ids) {
      if (id.starts_with(fmt::format("t{}_", t))) order.push_back(std::stoi(id.substr(id.find('_') + 1)));
    }
    EXPECT_EQ(order.size(), static_cast<std::size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(order.rbegin(), order.rend())) << t;
  }

  // A whole write replaces the log; the next append goes in front of it.
  EXPECT_EQ(commands.ok("write_history", {{"state", log_of({entry("whole")})}}), json(nullptr));
  EXPECT_EQ(append({entry("after")}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({entry("after"), entry("whole")}));
}

TEST_F(HistoryAppend, AFileThatIsNoHistoryIsLeftAsItWas) {
  const std::pair<std::string, std::string> broken[] = {
      {R"({"version":1,"entries":[)", "not JSON at byte 24"},
      {R"("just a text")", "not a JSON object"},
      {R"({"version":2,"entries":[]})", "its version is not 1"},
      {R"({"version":1,"entries":{}})", "its entries are not a list"},
      {R"({"version":1,"entries":[]} x)", "not JSON at byte 27"},
  };
  for (const auto& [text, reason] : broken) {
    put("history.json", text);
    EXPECT_EQ(commands.error("append_history", {{"entries", list_of({entry("e")})}}),
              "read history: history.json is not a query history (" + reason + ")");
    EXPECT_EQ(get("history.json"), text);
    EXPECT_FALSE(std::filesystem::exists(file("history.json.tmp")));
  }

  // A folder in its place cannot be read.
  std::filesystem::remove(file("history.json"));
  std::filesystem::create_directory(file("history.json"));
  EXPECT_EQ(commands.error("append_history", {{"entries", list_of({entry("e")})}}),
            "read history: Is a directory (os error 21)");
  std::filesystem::remove(file("history.json"));

  // An empty file, as an empty write leaves it, is an empty history.
  put("history.json", "");
  EXPECT_EQ(append({entry("e")}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({entry("e")}));
}

// The page replaces the whole log once the stored one could not be read; the
// stored file is kept beside it, byte for byte, and the answer says where.
TEST_F(HistoryAppend, AWholeWriteKeepsAFileThatIsNoHistory) {
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back(entry(fmt::format("e{}", i)));
  std::string bad_byte = log_of(many);
  bad_byte[bad_byte.find("SELECT 1", bad_byte.size() / 2) + 2] = '\xff';
  const std::string unreadable[] = {bad_byte, R"({"version":2,"entries":[]})", R"({"version":1,"entries":[)", "\xfe\xff"};
  std::set<std::string> copies;
  for (const auto& text : unreadable) {
    put("history.json", text);
    EXPECT_EQ(commands.error("append_history", {{"entries", list_of({entry("refused")})}}).rfind("read history: ", 0), 0u);
    const json kept = commands.ok("write_history", {{"state", log_of({entry("new")})}});
    ASSERT_TRUE(kept.is_string()) << kept.dump();
    const std::filesystem::path copy = kept.get<std::string>();
    EXPECT_EQ(copy.parent_path(), folder());
    EXPECT_TRUE(copy.filename().string().starts_with("history.json.unreadable-")) << copy;
    EXPECT_TRUE(copies.insert(copy.string()).second) << "a copy was written over: " << copy;
    EXPECT_EQ(get(copy.filename().string()), text);
    EXPECT_EQ(get("history.json"), log_of({entry("new")}));
  }
  // Every copy is still there; a readable log is simply replaced.
  for (const auto& copy : copies) EXPECT_TRUE(std::filesystem::exists(copy)) << copy;
  EXPECT_EQ(commands.ok("write_history", {{"state", log_of({entry("next")})}}), json(nullptr));
  put("history.json", "");
  EXPECT_EQ(commands.ok("write_history", {{"state", log_of({entry("after empty")})}}), json(nullptr));
  EXPECT_EQ(get("history.json"), log_of({entry("after empty")}));
  EXPECT_EQ(copies.size(), std::size(unreadable));
  EXPECT_FALSE(std::filesystem::exists(file("history.json.tmp")));
}

TEST_F(HistoryAppend, ArgumentsThatAreNoEntriesChangeNothing) {
  put("history.json", log_of({entry("kept")}));
  const std::pair<json, std::string> refused[] = {
      {json{{"entries", "["}}, "not JSON at byte 1"},
      {json{{"entries", R"({"id":"e"})"}}, "not a JSON array"},
      {json{{"entries", list_of({entry("a"), R"({"id":"b"})"})}}, "element 1 is not a history entry"},
      {json{{"entries", list_of({R"(["x"])"})}}, "element 0 is not a history entry"},
  };
  for (const auto& [args, reason] : refused) {
    EXPECT_EQ(commands.error("append_history", args),
              "invalid args `entries` for command `append_history`: " + reason);
  }
  EXPECT_EQ(commands.error("append_history", {{"entries", json::array()}}),
            "invalid args `entries` for command `append_history`: invalid type: sequence, expected a string");
  EXPECT_EQ(get("history.json"), log_of({entry("kept")}));
}

}  // namespace
}  // namespace ostrafel::store
