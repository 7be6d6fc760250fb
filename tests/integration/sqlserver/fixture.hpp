#pragma once
// Shared pieces of the SQL Server tests: a run time, the stand-in with its
// test CA trusted through SSL_CERT_FILE, and connects at the TDS and the
// profile level.

#include "standin.hpp"

#include "src/db/sqlserver_connect.hpp"
#include "src/util/runtime.hpp"
#include "tds/client/client.hpp"
#include "tests/support/run_sync.hpp"

#include <asio/connect.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <cstdlib>

namespace sqlserver_test {

namespace tds = ostrafel::tds;
namespace db = ostrafel::db;
namespace store = ostrafel::store;
namespace util = ostrafel::util;

inline util::Runtime& runtime() {
  static util::Runtime rt(2, 4);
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
  co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), standin().port()}, asio::use_awaitable);
  co_return co_await tds::tds_connect(std::move(config), std::move(socket));
}

// Sends `sql` as a SQL batch and reads the whole response.
inline asio::awaitable<std::expected<std::vector<tds::QueryItem>, tds::TdsError>> query_items(tds::TdsClient& client,
                                                                                             std::string sql) {
  auto response = co_await client.send_batch_query(sql);
  if (!response) co_return std::unexpected(std::move(response.error()));
  std::vector<tds::QueryItem> items;
  for (;;) {
    auto item = co_await response->next();
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!*item) co_return items;
    items.push_back(std::move(**item));
  }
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

}  // namespace sqlserver_test
