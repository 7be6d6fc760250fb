// The database a MySQL profile's runs are in, on MariaDB through the
// dispatcher: the one the server says its session is in. A USE written
// inside a string, a quoted name or a comment moves nothing; a USE that the
// server runs, an executable comment's included, moves every later run of
// the id, on whichever pooled connection it lands. An independent profile
// counts the rows.

#include "src/util/uuid.hpp"
#include "tests/integration/pooled/command_road.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

using nlohmann::json;

namespace ostrafel::testing {
namespace {

class MySqlDatabase : public MySqlServerRoad {
 protected:
  void SetUp() override {
    MySqlServerRoad::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string suffix = util::new_uuid_v4().substr(0, 8);
    other_ = fmt::format("other_{}", suffix);
    table_ = fmt::format("t_{}", suffix);
    query(watcher_, fmt::format("CREATE DATABASE {0}; CREATE TABLE {0}.{1} (a INT); CREATE TABLE {2}.{1} (a INT)",
                                other_, table_, server_.database));
  }

  void TearDown() override {
    if (!watcher_.empty()) {
      query(watcher_, fmt::format("DROP DATABASE {}; DROP TABLE {}.{}", other_, server_.database, table_));
    }
    MySqlServerRoad::TearDown();
  }

  // Fills the profile's database's table with 2 rows and the other's with 4.
  void refill() {
    query(watcher_, fmt::format("DELETE FROM {0}.{1}; INSERT INTO {0}.{1} VALUES (1), (2); DELETE FROM {2}.{1}; "
                                "INSERT INTO {2}.{1} VALUES (1), (2), (3), (4)",
                                server_.database, table_, other_));
  }

  json rows_in(const std::string& database) {
    return first_cell(watcher_, fmt::format("SELECT COUNT(*) FROM {}.{}", database, table_));
  }

  // The connection id of the session running `marker`, or 0.
  std::uint64_t session_running(const std::string& marker) {
    return first_cell(watcher_, fmt::format("SELECT COALESCE(MAX(id), 0) FROM information_schema.processlist "
                                            "WHERE info = '{}'",
                                            marker))
        .get<std::uint64_t>();
  }

  std::string other_, table_;
};

TEST_F(MySqlDatabase, AUseInsideAStringANameOrACommentMovesNothing) {
  const std::string texts[] = {
      fmt::format(R"(SELECT "remember; use {}; " AS note)", other_),
      fmt::format(R"(SELECT 'it\'s; USE {}; ')", other_),
      fmt::format("SELECT 1 AS `x; USE {}; `", other_),
      fmt::format("SELECT 1 # ; USE {}\n AS one", other_),
      fmt::format("SELECT 1 -- ; USE {}\n AS one", other_),
      fmt::format("SELECT 1 /* ; USE {} */", other_),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    refill();
    query(id_, text);
    query(id_, fmt::format("DELETE FROM {}", table_));
    EXPECT_EQ(rows_in(server_.database), 0);
    EXPECT_EQ(rows_in(other_), 4);
    EXPECT_EQ(first_cell(id_, "SELECT DATABASE()"), server_.database);
  }
}

TEST_F(MySqlDatabase, AUseTheServerRanMovesEveryLaterRunOnEveryConnection) {
  struct Case {
    std::string text;
    bool fails;  // a later statement of the text fails; the USE before it ran
  };
  const Case cases[] = {
      {fmt::format("/*! USE {} */", other_), false},
      {fmt::format("/*!100000 USE {} */", other_), false},
      {fmt::format("USE {}", other_), false},
      {fmt::format("SELECT 'no; USE {0}'; USE {0}; SELEC 1", other_), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    refill();
    const json ran = call("execute_query", {{"id", id_}, {"sql", c.text}});
    EXPECT_EQ(ran.value("ok", !c.fails), !c.fails) << ran.dump();
    query(id_, fmt::format("DELETE FROM {}", table_));
    EXPECT_EQ(rows_in(other_), 0);
    EXPECT_EQ(rows_in(server_.database), 2);

    // While the session of the USE is busy, the id's schema listings take
    // other connections, and list the database the USE went to.
    const std::string marker = fmt::format("SELECT SLEEP(60) AS busy_{}", table_);
    auto busy = send("execute_query", {{"id", id_}, {"sql", marker}});
    ASSERT_TRUE(wait_until([&] { return session_running(marker) != 0; }));
    const std::uint64_t busy_session = session_running(marker);
    for (int run = 0; run < 2; ++run) {
      const json listing = call("refresh_schema", {{"id", id_}});
      ASSERT_EQ(listing.value("ok", false), true) << listing.dump();
      ASSERT_EQ(listing.at("value").size(), 1u) << listing.dump();
      EXPECT_EQ(listing.at("value").at(0).at("schema"), other_);
      EXPECT_EQ(listing.at("value").at(0).at("name"), table_);
    }
    EXPECT_EQ(first_cell(watcher_, fmt::format("SELECT db FROM information_schema.processlist WHERE id = {}",
                                               busy_session)),
              other_);
    query(watcher_, fmt::format("KILL QUERY {}", busy_session));
    wait(busy);

    query(id_, fmt::format("USE {}", server_.database));
    EXPECT_EQ(first_cell(id_, "SELECT DATABASE()"), server_.database);
  }
}

}  // namespace
}  // namespace ostrafel::testing
