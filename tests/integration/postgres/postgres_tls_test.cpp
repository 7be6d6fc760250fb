// TLS on PostgreSQL connections, against a server of our own with a
// certificate from a test CA: encrypted when trusted, refused when not (and
// never retried unencrypted), the host name checked, PGSSLMODE honoured in
// any letter case.

#include "tests/integration/pooled/postgres_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>

using ostrafel::testing::ScopedEnv;
using ostrafel::testing::TlsServers;

namespace ostrafel::db {
namespace {

class PostgresTls : public PgFixture {
 protected:
  // Runs once before the first test, when no fixture object exists yet, so the servers and their
  // port are static. Every case that needs TLS shares this one server.
  static void SetUpTestSuite() {
    servers_ = new TlsServers();
    tls_port_ = servers_->start("postgres");
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  // "tls" or "plain" for a connection that opened, else the error text.
  std::string connect_and_tell(const PooledProfile& profile, const std::string& password) {
    // A refused connect is a result here, not a test failure: its error text goes back to the
    // caller for comparison.
    auto pool = open(profile, password);
    if (!pool) return pool.error();
    // The server reports on the very backend that serves this query, so the answer doesn't rest on
    // what the client believes it negotiated. A failed query gives an object instead of an array,
    // and at(0) then throws.
    const auto ssl = run_on(*pool, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    return ssl.at(0).at("rows").at(0).at(0) == true ? "tls" : "plain";
  }

  static TlsServers* servers_;
  static std::uint16_t tls_port_;
};

TlsServers* PostgresTls::servers_ = nullptr;
std::uint16_t PostgresTls::tls_port_ = 0;

TEST_F(PostgresTls, TrustNameAndModeDecideTheConnection) {
  const std::string ca = servers_->ca_file();
  const std::string tls_failure = "PostgreSQL connect failed: error occurred while attempting to establish a TLS "
                                  "connection: ";
  struct Case {
    const char* what;
    std::string host;
    bool tls_server;
    std::optional<std::string> sslmode, rootcert, cert_file;
    std::string expected;  // "tls", "plain", or the start of the error text
  };
  const Case cases[] = {
      {"trusted through PGSSLROOTCERT", "localhost", true, std::nullopt, ca, std::nullopt, "tls"},
      {"trusted as a system root", "localhost", true, std::nullopt, std::nullopt, ca, "tls"},
      {"mode in other letter case", "localhost", true, "Verify-CA", ca, std::nullopt, "tls"},
      {"untrusted certificate", "localhost", true, std::nullopt, std::nullopt, std::nullopt, tls_failure},
      {"untrusted under require", "localhost", true, "REQUIRE", std::nullopt, std::nullopt, tls_failure},
      {"name does not match", "127.0.0.1", true, std::nullopt, ca, std::nullopt, tls_failure},
      {"disable never asks", "localhost", true, "DISABLE", std::nullopt, std::nullopt, "plain"},
      {"allow never asks", "localhost", true, "allow", std::nullopt, std::nullopt, "plain"},
      {"server without TLS", profile_.host, false, std::nullopt, ca, std::nullopt, "plain"},
      {"server without TLS under require", profile_.host, false, "require", ca, std::nullopt,
       tls_failure + "server does not support TLS"},
  };
  for (const auto& c : cases) {
    // Scoped to one pass of the loop, and filled before the connect that depends on it.
    ScopedEnv env;
    env.set("PGSSLMODE", c.sslmode);
    env.set("PGSSLROOTCERT", c.rootcert);
    env.set("SSL_CERT_FILE", c.cert_file);
    const std::string told =
        c.tls_server ? connect_and_tell({c.host, tls_port_, "tls", "postgres"}, "tls-pw")
                     : connect_and_tell(profile_, password_);
    if (c.expected == "tls" || c.expected == "plain") {
      EXPECT_EQ(told, c.expected) << c.what;
    } else {
      EXPECT_TRUE(told.starts_with(c.expected)) << c.what << ": " << told;
      // Rows expecting just the common prefix must also get a reason after it. The last row
      // already spells its reason out, so there an exact match, with equal sizes, is enough.
      if (c.expected == tls_failure) {
        EXPECT_GT(told.size(), c.expected.size()) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace ostrafel::db
