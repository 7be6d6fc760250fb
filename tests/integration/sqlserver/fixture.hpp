#pragma once
// Shared pieces of the SQL Server tests: a run time, the stand-in with its
// test CA trusted through SSL_CERT_FILE, and connects at the TDS and the
// profile level.

#include "tests/support/standin.hpp"

#include "src/db/clock.hpp"
#include "src/db/registry.hpp"
#include "src/db/retry.hpp"
#include "src/db/run.hpp"
#include "src/db/sqlserver/connect.hpp"
#include "src/platform/credential_store.hpp"
#include "src/util/runtime.hpp"
#include "tds/client/client.hpp"
#include "tests/support/run_sync.hpp"

#include <asio/connect.hpp>
#include <openssl/ssl.h>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace sqlserver_test {

namespace tds = ostrafel::tds;
namespace db = ostrafel::db;
namespace store = ostrafel::store;
namespace util = ostrafel::util;

inline util::Runtime& runtime() {
  // OpenSSL first, so that its clean-up at exit comes after the run time's
  // threads have ended (and given back their per-thread state).
  static const int openssl = OPENSSL_init_ssl(0, nullptr);
  static util::Runtime rt(2, 4);
  static_cast<void>(openssl);
  return rt;
}

template <typename Awaitable>
auto run(Awaitable aw) {
  return ostrafel::testing::run_sync(runtime().executor(), std::move(aw));
}

// The stand-in, its CA trusted as a platform root.
inline void trust_test_ca() { ::setenv("SSL_CERT_FILE", StandIn::shared().ca().c_str(), 1); }

inline StandIn& standin() {
  static const bool trusted = (trust_test_ca(), true);
  static_cast<void>(trusted);
  return StandIn::shared();
}

inline const json kAcceptSa = {{"login", {{"accept", {{"user", "sa"}, {"password", "pw"}}}}}};

inline tds::TdsConfig tds_config(tds::EncryptionLevel level = tds::EncryptionLevel::Required,
                                 std::string host = "localhost") {
  tds::TdsConfig c;
  c.host = std::move(host);
  c.port = standin().port();
  c.encryption = level;
  c.auth = tds::auth_sql_server("sa", "pw");
  return c;
}

// A TCP connection to the stand-in and tds_connect on it.
inline asio::awaitable<std::expected<std::unique_ptr<tds::TdsClient>, tds::TdsError>> tds_open(tds::TdsConfig config) {
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(ex);
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), standin().port());
  co_await socket.async_connect(at, asio::use_awaitable);
  co_return co_await tds::tds_connect(std::move(config), std::move(socket));
}

// Every item of a sent request's response (or what failed it), read to the
// end.
template <typename Response>
asio::awaitable<std::expected<std::vector<tds::QueryItem>, tds::TdsError>> all_items(
    std::expected<Response, tds::TdsError> response) {
  if (!response) co_return std::unexpected(std::move(response.error()));
  std::vector<tds::QueryItem> items;
  for (;;) {
    auto item = co_await response->next();
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!*item) co_return items;
    items.push_back(std::move(**item));
  }
}

// Sends `sql` as a SQL batch and reads the whole response.
inline asio::awaitable<std::expected<std::vector<tds::QueryItem>, tds::TdsError>> query_items(tds::TdsClient& client,
                                                                                             std::string sql) {
  co_return co_await all_items(co_await client.send_batch_query(sql));
}

inline store::ConnectionInfo profile(std::string id = "mssql-1") {
  store::ConnectionInfo p;
  p.id = std::move(id);
  p.name = "stand-in";
  p.kind = store::DbKind::SqlServer;
  p.host = "localhost";
  p.port = standin().port();
  p.username = "sa";
  p.encrypt = true;
  return p;
}

inline void expect_no_violations() {
  EXPECT_EQ(standin().violations(), json::array());
}

// Runs on a saved SQL Server profile whose password is in the test keyring
// (the session bus of scripts/test-env), with the registry on a manual clock.
class SqlServerRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("OSTRAFEL_TEST_ENV") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_FAIL() << "the SQL Server run tests need the environment of `scripts/test-env start DIR`";
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    p = profile(std::string("mssql-") + info->name());
    auto stored = ostrafel::platform::keychain_set(ostrafel::platform::kCredentialService,
                                                   ostrafel::platform::password_account(p.id), "pw");
    ASSERT_TRUE(stored) << stored.error();
  }
  void TearDown() override {
    ostrafel::platform::keychain_delete(ostrafel::platform::kCredentialService,
                                        ostrafel::platform::password_account(p.id));
  }

  // The execute_query answer, or {"failure": text}.
  json run_script(const std::string& sql) {
    auto outcome = run(db::run_sql_with_retry(p, sql, registry, ctx()));
    if (!outcome) return json{{"failure", outcome.error()}};
    return json::parse(std::move(outcome->results).take_response_json(outcome->error));
  }
  // The execute_query_raw answer (a list of result sets), or {"failure": text}.
  json run_raw(const std::string& sql) {
    auto outcome = run(db::run_sql_whole(p, sql, registry, ctx()));
    if (!outcome) return json{{"failure", outcome.error()}};
    return json::parse(std::move(*outcome).take_list_json());
  }

  // Runs of the user's text, on the id's user session.
  db::DbContext ctx() {
    db::DbContext c{runtime().blocking_pool(), *db::steady_clock()};
    c.user_run = true;
    return c;
  }

  // The SQL texts the stand-in received on connection `n` (0 first).
  std::vector<std::string> requests(std::size_t n = 0) {
    std::vector<std::string> out;
    const json log = standin().log();
    for (const json& r : log["connections"].at(n)["requests"]) {
      out.push_back(r.value("sql", std::string("<") + r.value("kind", std::string("?")) + ">"));
    }
    return out;
  }
  std::size_t connections() { return standin().log()["connections"].size(); }

  std::shared_ptr<db::ManualClock> clock = std::make_shared<db::ManualClock>();
  std::shared_ptr<db::ConnectionRegistry> registry = db::new_connection_registry(clock);
  store::ConnectionInfo p;
};

}  // namespace sqlserver_test
