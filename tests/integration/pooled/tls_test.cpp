// TLS on PostgreSQL and MySQL connections, against servers of our own
// (PostgreSQL, MariaDB) with a certificate from a test CA: encrypted when
// trusted, refused when not (and never retried unencrypted), the host name
// checked; on PostgreSQL, PGSSLMODE honoured in any letter case.

#include "tests/integration/pooled/mysql_fixture.hpp"
#include "tests/integration/pooled/postgres_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using ostrafel::testing::ScopedEnv;
using ostrafel::testing::TlsServers;

namespace ostrafel::db {
namespace {

struct TlsCase {
  const char* what;
  std::string host;
  bool tls_server;
  std::optional<std::string> sslmode, rootcert, cert_file;
  std::string expected;  // "tls", "plain", or the start of the error text
};

template <typename KindFixture>
class TlsConnections : public KindFixture {
 protected:
  static void SetUpTestSuite() {
    servers_ = new TlsServers();
    tls_port_ = servers_->start(script_kind());
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  // The kind's name for tests/integration/pooled/tls-server.
  static std::string script_kind();
  // The user and database the script's server has for the test.
  PooledProfile tls_profile(const std::string& host) const;
  // What a failed TLS handshake's error starts with.
  static std::string tls_failure();
  // "tls" or "plain" for a connection that opened, else the error text.
  std::string connect_and_tell(const PooledProfile& profile, const std::string& password);
  std::vector<TlsCase> cases() const;

  static inline TlsServers* servers_ = nullptr;
  static inline std::uint16_t tls_port_ = 0;
};

using PostgresTls = TlsConnections<PgFixture>;
using MySqlTls = TlsConnections<MySqlFixture>;

template <>
std::string PostgresTls::script_kind() {
  return "postgres";
}
template <>
PooledProfile PostgresTls::tls_profile(const std::string& host) const {
  return {host, tls_port_, "tls", "postgres"};
}
template <>
std::string PostgresTls::tls_failure() {
  return "PostgreSQL connect failed: error occurred while attempting to establish a TLS connection: ";
}
template <>
std::string PostgresTls::connect_and_tell(const PooledProfile& profile, const std::string& password) {
  auto pool = open(profile, password);
  if (!pool) return pool.error();
  const auto ssl = run_on(*pool, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  return ssl.at(0).at("rows").at(0).at(0) == true ? "tls" : "plain";
}
template <>
std::vector<TlsCase> PostgresTls::cases() const {
  const std::string ca = servers_->ca_file();
  const std::string failure = tls_failure();
  return {
      {"trusted through PGSSLROOTCERT", "localhost", true, std::nullopt, ca, std::nullopt, "tls"},
      {"trusted as a system root", "localhost", true, std::nullopt, std::nullopt, ca, "tls"},
      {"mode in other letter case", "localhost", true, "Verify-CA", ca, std::nullopt, "tls"},
      {"untrusted certificate", "localhost", true, std::nullopt, std::nullopt, std::nullopt, failure},
      {"untrusted under require", "localhost", true, "REQUIRE", std::nullopt, std::nullopt, failure},
      {"name does not match", "127.0.0.1", true, std::nullopt, ca, std::nullopt, failure},
      {"disable never asks", "localhost", true, "DISABLE", std::nullopt, std::nullopt, "plain"},
      {"allow never asks", "localhost", true, "allow", std::nullopt, std::nullopt, "plain"},
      {"server without TLS", profile_.host, false, std::nullopt, ca, std::nullopt, "plain"},
      {"server without TLS under require", profile_.host, false, "require", ca, std::nullopt,
       failure + "server does not support TLS"},
  };
}

template <>
std::string MySqlTls::script_kind() {
  return "mariadb";
}
template <>
PooledProfile MySqlTls::tls_profile(const std::string& host) const {
  return {host, tls_port_, "tls", ""};
}
template <>
std::string MySqlTls::tls_failure() {
  return "MySQL connect failed: error occurred while attempting to establish a TLS connection: ";
}
template <>
std::string MySqlTls::connect_and_tell(const PooledProfile& profile, const std::string& password) {
  auto pool = open(profile, password);
  if (!pool) return pool.error();
  const auto status = run_on(*pool, "SHOW SESSION STATUS LIKE 'Ssl_version'");
  return status.at(0).at("rows").at(0).at(1) == "" ? "plain" : "tls";
}
template <>
std::vector<TlsCase> MySqlTls::cases() const {
  const std::string ca = servers_->ca_file();
  return {
      {"trusted as a system root", "localhost", true, std::nullopt, std::nullopt, ca, "tls"},
      {"untrusted certificate", "localhost", true, std::nullopt, std::nullopt, std::nullopt, tls_failure()},
      {"name does not match", "127.0.0.1", true, std::nullopt, std::nullopt, ca, tls_failure()},
      {"server without TLS", profile_.host, false, std::nullopt, std::nullopt, ca, "plain"},
  };
}

using Kinds = ::testing::Types<PgFixture, MySqlFixture>;
TYPED_TEST_SUITE(TlsConnections, Kinds, testing::ServerNames);

TYPED_TEST(TlsConnections, TrustNameAndModeDecideTheConnection) {
  const std::string tls_failure = this->tls_failure();
  for (const TlsCase& c : this->cases()) {
    ScopedEnv env;
    env.set("PGSSLMODE", c.sslmode);
    env.set("PGSSLROOTCERT", c.rootcert);
    env.set("SSL_CERT_FILE", c.cert_file);
    const std::string told = c.tls_server ? this->connect_and_tell(this->tls_profile(c.host), "tls-pw")
                                          : this->connect_and_tell(this->profile_, this->password_);
    if (c.expected == "tls" || c.expected == "plain") {
      EXPECT_EQ(told, c.expected) << c.what;
    } else {
      EXPECT_TRUE(told.starts_with(c.expected)) << c.what << ": " << told;
      // The handshake's own reason follows.
      if (c.expected == tls_failure) {
        EXPECT_GT(told.size(), c.expected.size()) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace ostrafel::db
