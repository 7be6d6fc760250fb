// TLS on MySQL connections, against a MariaDB server of our own with a
// certificate from a test CA: encrypted when trusted, refused when not (and
// never retried unencrypted), the host name checked.

#include "tests/integration/pooled/mysql_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>

using ostrafel::testing::ScopedEnv;
using ostrafel::testing::TlsServers;

namespace ostrafel::db {
namespace {

// Starts one MariaDB with TLS for the whole suite, then opens pools with different pairings of
// host name and CA file and asks the session itself whether it is encrypted. Each outcome is
// folded into one string, so a single table can hold encrypted, plain and refused cases. The
// server and its port are static because the suite hooks that set them run without a test object.
class MySqlTls : public MySqlFixture {
 protected:
  static void SetUpTestSuite() {
    servers_ = new TlsServers();
    tls_port_ = servers_->start("mariadb");
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }

  // A failed open answers with its error text and runs no query; otherwise an empty Ssl_version
  // value means an unencrypted session.
  std::string connect_and_tell(const PooledProfile& profile, const std::string& password) {
    auto pool = open(profile, password);
    if (!pool) return pool.error();
    const auto status = run_on(*pool, "SHOW SESSION STATUS LIKE 'Ssl_version'");
    return status.at(0).at("rows").at(0).at(1) == "" ? "plain" : "tls";
  }

  static TlsServers* servers_;
  static std::uint16_t tls_port_;
};

TlsServers* MySqlTls::servers_ = nullptr;
std::uint16_t MySqlTls::tls_port_ = 0;

TEST_F(MySqlTls, TrustAndNameDecideTheConnection) {
  const std::string tls_failure = "MySQL connect failed: error occurred while attempting to establish a TLS "
                                  "connection: ";
  struct Case {
    const char* what;
    std::string host;
    bool tls_server;
    std::optional<std::string> cert_file;
    std::string expected;
  };
  const Case cases[] = {
      {"trusted as a system root", "localhost", true, servers_->ca_file(), "tls"},
      {"untrusted certificate", "localhost", true, std::nullopt, tls_failure},
      {"name does not match", "127.0.0.1", true, servers_->ca_file(), tls_failure},
      {"server without TLS", profile_.host, false, servers_->ca_file(), "plain"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("SSL_CERT_FILE", c.cert_file);
    // The host of a case counts only for the TLS server; the plain case connects with the
    // fixture's own profile.
    const std::string told = c.tls_server ? connect_and_tell({c.host, tls_port_, "tls", ""}, "tls-pw")
                                          : connect_and_tell(profile_, password_);
    if (c.expected == "tls" || c.expected == "plain") {
      EXPECT_EQ(told, c.expected) << c.what;
    } else {
      // Both refused cases share this prefix; whatever follows it is not compared.
      EXPECT_TRUE(told.starts_with(c.expected)) << c.what << ": " << told;
    }
  }
}

}  // namespace
}  // namespace ostrafel::db
