// Microsoft Entra sign-in end to end: connect_db and the connection test for
// an aad_interactive profile, against the loopback fake authority and the
// SQL Server stand-in, which accepts only the access token that the
// authority issued. The browser is a plain HTTP client that follows the
// authorize URL to the authority and its redirect back to our receiver.
#include "tests/integration/aad/authority_process.hpp"
#include "tests/integration/sqlserver/fixture.hpp"
#include "tests/support/temp_home.hpp"

#include "src/aad/forget_tokens.hpp"
#include "src/aad/settings.hpp"
#include "src/aad/token_cache.hpp"
#include "src/app/dispatch.hpp"
#include "src/db/connect_db.hpp"
#include "src/db/sqlserver/session.hpp"
#include "src/util/uuid.hpp"
#include "tds/codec/column_data.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace sqlserver_test {
namespace {

using namespace std::chrono_literals;
namespace aad = ostrafel::aad;
namespace app = ostrafel::app;
using Calls = std::vector<std::string>;

// The one value of "SELECT 1" on the session, or an error text.
asio::awaitable<std::expected<std::int32_t, std::string>> select_one(std::shared_ptr<db::SqlServerSession> session) {
  auto guard = co_await session->lock().lock();
  auto items = co_await query_items(session->client(), "SELECT 1");
  if (!items) co_return std::unexpected(tds::tds_error_display(items.error()));
  for (const auto& item : *items) {
    if (const auto* row = std::get_if<tds::QueryRow>(&item)) {
      auto v = tds::value_as_i32(row->data.at(0));
      if (v && *v) co_return **v;
    }
  }
  co_return std::unexpected(std::string("no row"));
}

// The conn:ephemeral-…:aad_refresh accounts in the keyring.
std::set<std::string> ephemeral_refresh_accounts() {
  std::set<std::string> out;
  FILE* p = popen("secret-tool search --all service ostrafel 2>&1", "r");
  if (!p) return out;
  char line[8192];
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    const std::string key = "attribute.account = ";
    if (auto at = s.find(key); at != std::string::npos) {
      std::string account = s.substr(at + key.size());
      while (!account.empty() && (account.back() == '\n' || account.back() == '\r')) account.pop_back();
      if (account.starts_with("conn:ephemeral-") && account.ends_with(":aad_refresh")) out.insert(account);
    }
  }
  pclose(p);
  return out;
}

class EntraConnect : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { authority_ = new ostrafel::testing::AuthorityProcess(); }
  static void TearDownTestSuite() {
    delete authority_;
    authority_ = nullptr;
  }

  void SetUp() override {
    if (std::getenv("OSTRAFEL_TEST_ENV") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_FAIL() << "the Entra connect tests need the environment of `scripts/test-env start DIR`";
    }
    settings_.authority = authority_->base();
    settings_.cache = &cache_;
    settings_.now = [this] { return aad::BootClock::time_point(std::chrono::nanoseconds(clock_ns_.load())); };
    settings_.open_browser = [this](const std::string& url) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex_);
      ++launches_;
      browsers_.emplace_back([url] { ostrafel::testing::http(url, nullptr, true); });
      return {};
    };
    fresh_profile();
  }
  void TearDown() override {
    join_browsers();
    aad::forget_tokens(p_.id, settings_);
  }

  // A new id, nothing cached or stored for it, a fresh authority.
  void fresh_profile() {
    if (!p_.id.empty()) aad::forget_tokens(p_.id, settings_);
    authority_->reset();
    seen_ = 0;
    last_issued_.clear();
    {
      std::lock_guard lock(mutex_);
      launches_ = 0;
    }
    p_ = profile("aad-connect-" + ostrafel::util::new_uuid_v4());
    p_.auth_method = store::AuthMethod::AadInteractive;
    p_.username = "ana@contoso.example";
  }
  void join_browsers() {
    std::vector<std::thread> done;
    {
      std::lock_guard lock(mutex_);
      done.swap(browsers_);
    }
    for (auto& t : done) t.join();
  }
  int launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }
  void advance(std::chrono::seconds by) { clock_ns_ += std::chrono::nanoseconds(by).count(); }

  db::DbContext ctx() { return db::DbContext{runtime().blocking_pool(), *db::steady_clock(), &settings_}; }
  std::expected<db::DbConnection, std::string> connect() {
    auto opened = run(db::connect_db(p_, std::nullopt, ctx()));
    join_browsers();
    return opened;
  }
  // From now on the stand-in accepts only `token` at login.
  void server_accepts(const std::string& token) { standin().scenario({{"login", {{"token", token}}}}); }

  // What reached the authority since the last call: "authorize", or the
  // grant type of a token request.
  Calls new_calls() {
    const json log = authority_->log();
    Calls out;
    for (; seen_ < log.size(); ++seen_) {
      const json& entry = log[seen_];
      EXPECT_TRUE(entry["problems"].empty()) << entry;
      if (entry["endpoint"] == "authorize") {
        out.push_back("authorize");
        continue;
      }
      for (const auto& pair : entry["form"]) {
        if (pair[0] == "grant_type") out.push_back(pair[1]);
      }
      if (entry.contains("issued")) last_issued_ = entry["issued"];
    }
    return out;
  }

  // The connection is logged in with the token the stand-in expects, and runs a query.
  void expect_usable(std::expected<db::DbConnection, std::string>& opened) {
    ASSERT_TRUE(opened) << opened.error();
    const json conn = standin().log({{"logins", 1}})["connections"].at(0);
    bool token_matched = false;
    for (const json& f : conn["login"]["features"]) token_matched |= f.value("token_matches", false);
    EXPECT_TRUE(token_matched) << conn["login"];
    auto session = std::get<std::shared_ptr<db::SqlServerSession>>(*opened);
    EXPECT_EQ(run(select_one(session)), 1);
  }

  static inline ostrafel::testing::AuthorityProcess* authority_ = nullptr;
  aad::TokenCache cache_;
  std::atomic<std::int64_t> clock_ns_{std::chrono::nanoseconds(std::chrono::hours(10)).count()};
  aad::EntraSettings settings_;
  store::ConnectionInfo p_;
  std::size_t seen_ = 0;
  std::string last_issued_;
  std::mutex mutex_;
  int launches_ = 0;
  std::vector<std::thread> browsers_;
};

TEST_F(EntraConnect, SignInCacheRefreshAndFallBackToTheBrowser) {
  struct Step {
    const char* what;
    std::chrono::seconds advance;
    json knobs;
    std::string token;  // what the authority issues, or the cached one
    Calls calls;
    int browsers;
  };
  const Step steps[] = {
      {"the first connect signs in through the browser", 0s, nullptr, "at-1", {"authorize", "authorization_code"}, 1},
      {"the next connect uses the cached token", 3299s, nullptr, "at-1", {}, 0},
      {"past the expiry margin: one refresh, no browser", 1s, nullptr, "at-2", {"refresh_token"}, 0},
      {"cached again", 0s, nullptr, "at-2", {}, 0},
      {"a refused refresh falls back to the browser", 3600s, {{"refresh", "refuse"}}, "at-3",
       {"refresh_token", "authorize", "authorization_code"}, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (!step.knobs.is_null()) authority_->knobs(step.knobs);
    advance(step.advance);
    server_accepts(step.token);
    const int before = launches();
    auto opened = connect();
    expect_usable(opened);
    EXPECT_EQ(new_calls(), step.calls);
    if (!step.calls.empty()) {
      EXPECT_EQ(last_issued_, step.token);
    }
    EXPECT_EQ(launches() - before, step.browsers);
  }
  expect_no_violations();
}

TEST_F(EntraConnect, OnlyATokenTheServerRefusesIsDropped) {
  struct Case {
    const char* what;
    bool server_refuses;  // else nothing listens on the profile's port
    std::string error_start;
    Calls next_calls;  // of the connect after the failed one
    std::string next_token;
  };
  const Case cases[] = {
      {"ERROR at login: the next connect refreshes", true, "SQL Server login failed: Token error: ",
       {"refresh_token"}, "at-2"},
      {"no server: the token stays cached", false, "TCP connect to localhost:1 failed: ", {}, "at-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_profile();
    server_accepts("at-1");
    auto first = connect();
    expect_usable(first);
    EXPECT_EQ(new_calls(), (Calls{"authorize", "authorization_code"}));

    const auto port = p_.port;
    if (c.server_refuses) {
      server_accepts("not-the-issued-token");
    } else {
      p_.port = 1;
    }
    auto failed = connect();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
    EXPECT_EQ(new_calls(), Calls{});  // the cached token was offered

    p_.port = port;
    server_accepts(c.next_token);
    auto next = connect();
    expect_usable(next);
    EXPECT_EQ(new_calls(), c.next_calls);
    EXPECT_EQ(launches(), 1);
  }
}

// The connection test, through the dispatcher, with the settings of AppState.
class EntraConnectionTest : public EntraConnect {
 protected:
  void SetUp() override {
    EntraConnect::SetUp();
    state_.entra = std::make_shared<const aad::EntraSettings>(settings_);
  }
  void TearDown() override {
    EntraConnect::TearDown();
    app_runtime_.reset();
  }

  json request(std::optional<std::string> id) {
    json req = {{"name", "stand-in"}, {"kind", "sqlserver"}, {"host", "localhost"}, {"port", standin().port()},
                {"database", ""}, {"username", p_.username}, {"password", ""}, {"encrypt", true},
                {"authMethod", "aad_interactive"}, {"tenantId", ""}, {"clientId", ""}};
    if (id) req["id"] = *id;
    return req;
  }
  // The reply envelope of one command.
  json call(const std::string& cmd, const json& args) {
    auto promise = std::make_shared<std::promise<json>>();
    auto fut = promise->get_future();
    app::handle_bridge_message(ctx_, json{{"cmd", cmd}, {"args", args}}.dump(),
                               [promise](app::CommandResult r) { promise->set_value(json::parse(app::reply_envelope(r))); });
    if (fut.wait_for(60s) != std::future_status::ready) return json{{"error", "no answer"}};
    json reply = fut.get();
    join_browsers();
    return reply;
  }
  json test_connection(std::optional<std::string> id) { return call("test_connection_params", {{"req", request(id)}}); }

  std::unique_ptr<util::Runtime> app_runtime_ = std::make_unique<util::Runtime>(2, 8);
  app::AppState state_;
  app::CommandContext ctx_{state_, *app_runtime_};
};

TEST_F(EntraConnectionTest, ASavedIdSharesItsTokensWithConnectDb) {
  server_accepts("at-1");
  EXPECT_EQ(test_connection(p_.id), json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(new_calls(), (Calls{"authorize", "authorization_code"}));
  auto opened = connect();
  expect_usable(opened);
  EXPECT_EQ(new_calls(), Calls{});

  // Refused by the server during a test: connect_db no longer offers it.
  server_accepts("not-the-issued-token");
  const json refused = test_connection(p_.id);
  EXPECT_TRUE(refused.value("error", std::string()).starts_with("SQL Server login failed: Token error: ")) << refused;
  EXPECT_EQ(new_calls(), Calls{});
  server_accepts("at-2");
  auto renewed = connect();
  expect_usable(renewed);
  EXPECT_EQ(new_calls(), Calls{"refresh_token"});
  EXPECT_EQ(launches(), 1);
}

TEST_F(EntraConnectionTest, AnUnsavedProfileSignsInEachTimeAndLeavesNoTokens) {
  const auto before = ephemeral_refresh_accounts();
  for (const std::string token : {"at-1", "at-2"}) {
    SCOPED_TRACE(token);
    server_accepts(token);
    EXPECT_EQ(test_connection(std::nullopt), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(new_calls(), (Calls{"authorize", "authorization_code"}));
    EXPECT_EQ(last_issued_, token);
  }
  EXPECT_EQ(launches(), 2);
  EXPECT_EQ(ephemeral_refresh_accounts(), before);
}

}  // namespace
}  // namespace sqlserver_test

namespace sqlserver_test {
namespace {

// Saved profiles: the registry's connects take the settings of AppState too.
class EntraCommands : public EntraConnectionTest {
 protected:
  void SetUp() override {
    EntraConnectionTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(home_.create("ostrafel-aad-mssql", ostrafel::testing::TempHome::Bus::keep));
  }
  void TearDown() override {
    if (!saved_id_.empty()) call("delete_connection", {{"id", saved_id_}});
    EntraConnectionTest::TearDown();
    home_.remove();
  }

  ostrafel::testing::TempHome home_;
  std::string saved_id_;
};

TEST_F(EntraCommands, ReconnectsOfASavedProfileUseTheCachedToken) {
  const json saved = call("save_connection", {{"req", request(std::nullopt)}});
  ASSERT_TRUE(saved.value("ok", false)) << saved;
  saved_id_ = saved["value"]["id"];
  p_.id = saved_id_;  // so that TearDown forgets its tokens

  for (const char* round : {"first connect: browser", "after close_connection: cached token"}) {
    SCOPED_TRACE(round);
    server_accepts("at-1");
    const json ran = call("execute_query", {{"id", saved_id_}, {"sql", "SELECT 1"}});
    ASSERT_TRUE(ran.value("ok", false)) << ran;
    EXPECT_EQ(ran["value"]["results"].size(), 1u) << ran;
    const json conn = standin().log({{"logins", 1}})["connections"].at(0);
    EXPECT_EQ(conn["requests"].back()["sql"], "SELECT 1");
    ASSERT_TRUE(call("close_connection", {{"id", saved_id_}}).value("ok", false));
  }
  EXPECT_EQ(new_calls(), (Calls{"authorize", "authorization_code"}));
  EXPECT_EQ(launches(), 1);
}

}  // namespace
}  // namespace sqlserver_test
