// Connecting and logging in against the stand-in: the encryption choices,
// certificate checks, logins that succeed or are refused, the packet size the
// server announces, and a server that never answers.

#include "fixture.hpp"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace sqlserver_test {
namespace {

using tds::EncryptionLevel;

struct EncryptionCase {
  const char* name;
  // Cast to int, this value is compared with the encryption byte logged from the client's
  // PRELOGIN, so the enumerators' numbers are the protocol's own values and cannot be renumbered.
  EncryptionLevel client;
  json prelogin;           // the server's answer
  json tls;                // the stand-in's TLS settings
  const char* mode;        // how the stand-in saw the session: full, login_only, none
  // False for login_only as well as none: with off/off the login itself goes over TLS, but the
  // session is in the clear once the login is done.
  bool client_encrypted;   // TLS still on after the login
};

// The table holds combinations that connect. A client at On facing a server that answers off or
// not_supported is refused, and NegotiationFailuresEndTheConnect covers that.
TEST(SqlServerConnect, EveryEncryptionCombinationEndsAsNegotiated) {
  const EncryptionCase cases[] = {
      {"required/on", EncryptionLevel::Required, {{"encryption", "on"}}, json::object(), "full", true},
      {"required/off", EncryptionLevel::Required, {{"encryption", "off"}}, json::object(), "full", true},
      {"required/required", EncryptionLevel::Required, {{"encryption", "required"}}, json::object(), "full", true},
      {"required/not_supported", EncryptionLevel::Required, {{"encryption", "not_supported"}}, json::object(), "full",
       true},
      {"off/off", EncryptionLevel::Off, {{"encryption", "off"}}, json::object(), "login_only", false},
      {"off/on", EncryptionLevel::Off, {{"encryption", "on"}}, json::object(), "full", true},
      {"off/required", EncryptionLevel::Off, {{"encryption", "required"}}, json::object(), "full", true},
      // The server says it has no TLS but does speak it: TLS is tried, and used.
      {"off/not_supported", EncryptionLevel::Off, {{"encryption", "not_supported"}},
       {{"accept_unexpected", true}}, "full", true},
      {"on/on", EncryptionLevel::On, {{"encryption", "on"}}, json::object(), "full", true},
      {"on/required", EncryptionLevel::On, {{"encryption", "required"}}, json::object(), "full", true},
      {"not_supported/not_supported", EncryptionLevel::NotSupported, {{"encryption", "not_supported"}},
       json::object(), "none", false},
      {"not_supported/on", EncryptionLevel::NotSupported, {{"encryption", "on"}}, json::object(), "full", true},
  };
  for (const auto& c : cases) {
    // A failed ASSERT leaves the whole test, so later rows do not run; the trace names the row
    // that stopped it.
    SCOPED_TRACE(c.name);
    // A copy, because the rows change it and kAcceptSa is shared by the other tests.
    json sc = kAcceptSa;
    sc["prelogin"] = c.prelogin;
    if (!c.tls.empty()) sc["tls"] = c.tls;
    standin().scenario(sc);
    auto client = run(tds_open(tds_config(c.client)));
    ASSERT_TRUE(client) << tds::tds_error_display(client.error());
    EXPECT_EQ((*client)->encrypted(), c.client_encrypted);
    // The session carries requests in its final form.
    auto items = run(query_items(**client, "SELECT 1 AS one"));
    ASSERT_TRUE(items) << tds::tds_error_display(items.error());
    ASSERT_FALSE(items->empty());
    EXPECT_EQ(items->front().index(), 1u);  // metadata
    // Entry 0 is this row's connection as long as the log starts afresh with the scenario loaded
    // above. A second connect under the same scenario would leave entry 0 describing the first
    // one.
    const json log = standin().log()["connections"].at(0);
    EXPECT_EQ(log["encryption"], c.mode);
    // Both full and login_only protect LOGIN7, so the comparison is with none and not with full.
    // For off/off this is true although encrypted() is false.
    EXPECT_EQ(log["login"]["over_tls"], std::string(c.mode) != "none");
    EXPECT_EQ(log["prelogin"]["encryption"], static_cast<int>(c.client));
    expect_no_violations();
  }
}

TEST(SqlServerConnect, LoginOnlyTlsStaysAtTls12EvenWhenTheServerOffersTls13) {
  json sc = kAcceptSa;
  sc["prelogin"] = {{"encryption", "off"}};
  sc["tls"] = {{"max_version", "1.3"}};
  standin().scenario(sc);
  auto client = run(tds_open(tds_config(EncryptionLevel::Off)));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  const json log = standin().log()["connections"].at(0);
  EXPECT_EQ(log["tls"]["version"], "TLSv1.2");
  EXPECT_EQ(log["encryption"], "login_only");

  // With TLS for the whole session the newest version is used.
  sc["prelogin"] = {{"encryption", "on"}};
  // The scenario still carries the max_version of 1.3 set above; what changes is the server's
  // encryption answer and the level the client asks for.
  standin().scenario(sc);
  auto full = run(tds_open(tds_config(EncryptionLevel::Required)));
  ASSERT_TRUE(full) << tds::tds_error_display(full.error());
  EXPECT_EQ((*full)->tls_version(), "TLSv1.3");
  expect_no_violations();
}

// These connects end while the PRELOGIN answer is being judged, which is why the scenarios say
// nothing about which login to accept.
TEST(SqlServerConnect, NegotiationFailuresEndTheConnect) {
  struct Case {
    const char* name;
    EncryptionLevel client;
    json scenario;
    // The complete display text, compared for equality, so a change in wording anywhere in the
    // error breaks the row.
    std::string error;
  };
  // The first two rows show how On differs from Required: Required connects against the same off
  // and not_supported answers in the table of the first test, while On gives up.
  const Case cases[] = {
      {"client on, server off", EncryptionLevel::On, {{"prelogin", {{"encryption", "off"}}}},
       "Protocol error: Server does not allow the requested encryption level."},
      {"client on, server without TLS", EncryptionLevel::On, {{"prelogin", {{"encryption", "not_supported"}}}},
       "Protocol error: Server does not allow the requested encryption level."},
      {"encryption byte 4", EncryptionLevel::Required, {{"prelogin", {{"encryption", 4}}}},
       "Protocol error: invalid encryption value: 4"},
      {"empty answer", EncryptionLevel::Required, {{"prelogin", {{"raw_hex", ""}}}},
       "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {"option token 8", EncryptionLevel::Required, {{"prelogin", {{"options", {{8, "00"}, {255, ""}}}}}},
       "Protocol error: unsupported prelogin token: 8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin().scenario(c.scenario);
    auto client = run(tds_open(tds_config(c.client)));
    ASSERT_FALSE(client);
    EXPECT_EQ(tds::tds_error_display(client.error()), c.error);
  }
}

TEST(SqlServerConnect, TlsAgainstAServerWithoutTlsFailsAsAnIoError) {
  // The client asks for login-only TLS, the server has none: TLS is tried
  // (never a login in the clear), the server drops the connection.
  json sc = kAcceptSa;
  sc["prelogin"] = {{"encryption", "not_supported"}};
  standin().scenario(sc);
  auto client = run(tds_open(tds_config(EncryptionLevel::Off)));
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().is_io()) << tds::tds_error_display(client.error());
  // The log is asked for with one closed connection. A missing login proves something just when
  // the connection is over; an earlier look could find none because the server had not got that
  // far.
  const json log = standin().log(json{{"closed", 1}})["connections"].at(0);
  EXPECT_TRUE(log["login"].is_null());  // no LOGIN7 reached the server
  // The stand-in notes the handshake it did not expect; that is the point here.
  EXPECT_EQ(standin().violations().size(), 1u);
}

TEST(SqlServerConnect, HandshakeFlightsMayArriveInPieces) {
  // The server's handshake flights cut into small PRELOGIN packets and
  // written a byte at a time: the TLS client gets the payloads as one run.
  json sc = kAcceptSa;
  // With 100 bytes of payload per packet, a flight of 1,000 bytes comes as ten packets, each with
  // its own header. The client has to strip the headers and wait for the rest of a packet after a
  // read of a single byte.
  sc["tls"] = {{"delivery", {{"packet_payload", 100}, {"write_sizes", 1}}}};
  standin().scenario(sc);
  auto client = run(tds_open(tds_config()));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  const json tls = standin().log()["connections"].at(0)["tls"];
  // Each flush of the client's TLS output went out as one packet.
  EXPECT_EQ(tls["handshake_packets_from_client"].size(), 2u);  // ClientHello; key exchange and Finished
  expect_no_violations();
}

struct CertCase {
  const char* name;
  const char* cert;
  std::string host;
  std::optional<std::string> error_part;  // none: the connect succeeds
};

// The wrong_name certificate is used twice because DNS names and IP addresses are matched
// separately and fail with different reasons.
TEST(SqlServerConnect, CertificatesAreCheckedAgainstTheRootsAndTheName) {
  const CertCase cases[] = {
      {"trusted, name matches", "localhost", "localhost", std::nullopt},
      {"trusted, IP address matches", "ip", "127.0.0.1", std::nullopt},
      {"trusted, name does not match", "wrong_name", "localhost", "hostname mismatch"},
      {"trusted, IP address not in the certificate", "wrong_name", "127.0.0.1", "IP address mismatch"},
      {"not signed by a trusted root", "self_signed", "localhost", "self-signed certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json sc = kAcceptSa;
    sc["tls"] = {{"cert", c.cert}};
    standin().scenario(sc);
    auto client = run(tds_open(tds_config(EncryptionLevel::Required, c.host)));
    if (!c.error_part) {
      EXPECT_TRUE(client) << tds::tds_error_display(client.error());
      // A successful connect has no error to look at, so the checks below must be skipped.
      continue;
    }
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is_io());
    // The reason and the prefix are pinned separately, leaving the text between them free to vary.
    EXPECT_THAT(tds::tds_error_display(client.error()), ::testing::HasSubstr(*c.error_part));
    EXPECT_THAT(tds::tds_error_display(client.error()),
                ::testing::StartsWith("An error occured during the attempt of performing I/O: "));
  }
}

TEST(SqlServerConnect, TrustAllAcceptsAnyCertificateAndAHostThatIsNoDnsName) {
  json sc = kAcceptSa;
  sc["tls"] = {{"cert", "self_signed"}};
  standin().scenario(sc);
  auto config = tds_config(EncryptionLevel::Required, "localhost\\SQLEXPRESS");
  // This call is what turns certificate checking off, not a query: the config without it is
  // refused further down. Its result is asserted because the connect below depends on it.
  ASSERT_TRUE(config.trust_cert());
  auto client = run(tds_open(config));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  // The host reaches LOGIN7 unchanged, with the backslash and what follows it.
  EXPECT_EQ(standin().log()["connections"].at(0)["login"]["servername"], "localhost\\SQLEXPRESS");

  // Under the default trust such a host is refused before any credential leaves.
  standin().scenario(kAcceptSa);
  // Built anew, since the config above already trusts everything and would connect.
  auto refused = run(tds_open(tds_config(EncryptionLevel::Required, "localhost\\SQLEXPRESS")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(tds::tds_error_display(refused.error()), "Error forming TLS connection: invalid dns name");
  // The log has an entry 0, so the TCP connection was made; the null login shows that the refusal
  // came before LOGIN7.
  EXPECT_TRUE(standin().log(json{{"closed", 1}})["connections"].at(0)["login"].is_null());
}

// The tests of this fixture point the certificate variables of the whole process elsewhere.
// Without the fixture's clean-up, later TLS tests in the same process would look for their roots
// in the wrong place.
class RootStore : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has left the test early, which clean-up code at the end of the test
  // body would not.
  void TearDown() override {
    ::unsetenv("SSL_CERT_DIR");
    trust_test_ca();
  }
};

TEST_F(RootStore, UnreadableOrEmptyRootStoresAreReported) {
  standin().scenario(kAcceptSa);
  // One config serves both connects and yet they fail differently, so the root store is read at
  // connect time and not when the config is built.
  const tds::TdsConfig config = tds_config();
  const std::string empty_dir = ::testing::TempDir() + "/no-certs";
  // Does nothing when the directory is already there, so the test can be repeated with the same
  // temporary directory.
  std::filesystem::create_directories(empty_dir);
  const std::string empty_file = empty_dir + "/empty.pem";
  { std::ofstream(empty_file) << ""; }

  ::setenv("SSL_CERT_FILE", (empty_dir + "/missing.pem").c_str(), 1);
  ::setenv("SSL_CERT_DIR", (empty_dir + "/missing").c_str(), 1);
  // Both variables name paths that do not exist. Each can supply roots by itself, so changing one
  // alone could still leave usable certificates.
  auto unreadable = run(tds_open(config));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(tds::tds_error_display(unreadable.error()), "Error forming TLS connection: could not load platform certs");

  ::setenv("SSL_CERT_FILE", empty_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", empty_dir.c_str(), 1);
  // Now both paths exist and can be read but hold no certificate, which is reported as a different
  // error from a store that cannot be loaded.
  auto none = run(tds_open(config));
  ASSERT_FALSE(none);
  EXPECT_EQ(tds::tds_error_display(none.error()), "Error forming TLS connection: no CA certificates found");
}

TEST(SqlServerConnect, ACaFileIsTheOnlyRootWhenGiven) {
  standin().scenario(kAcceptSa);
  const std::string dir = ::testing::TempDir() + "/ca-files";
  std::filesystem::create_directories(dir);
  std::ifstream in(standin().ca());
  // The extra parentheses around the first iterator are needed: without them the line declares a
  // function and not a string.
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Returns the full path, so the table below creates its files while it is being built and they
  // exist before the first connect.
  auto write = [&](const std::string& name, const std::string& text) {
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before the path is returned.
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  struct Case {
    std::string path;
    std::string error;  // empty: connects
  };
  // The PEM text goes under several names to show that the extension decides: CA.CRT passes, so
  // case does not matter, while ca.cer is refused with the very same content. Doubling the text
  // gives a file with two certificates, and just one is allowed.
  const Case cases[] = {
      {write("ca.pem", pem), ""},
      {write("CA.CRT", pem), ""},
      {write("ca.cer", pem),
       "An error occured during the attempt of performing I/O: Provided CA certificate with unsupported "
       "file-extension! Supported types are pem, crt and der."},
      {write("two.pem", pem + pem), "An error occured during the attempt of performing I/O: Certificate file " + dir +
                                        "/two.pem contain 0 or more than 1 certs"},
      {dir + "/missing.pem", "An error occured during the attempt of performing I/O: Could not read provided CA certificate!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto config = tds_config();
    // Set on a fresh config for each path, so no row inherits the file of the row before it.
    config.trust_cert_ca(c.path);
    auto client = run(tds_open(config));
    if (c.error.empty()) {
      EXPECT_TRUE(client) << tds::tds_error_display(client.error());
    } else {
      ASSERT_FALSE(client);
      EXPECT_EQ(tds::tds_error_display(client.error()), c.error);
    }
  }
}

TEST(SqlServerConnect, SqlLoginIsAcceptedOrRefusedWithTheServersError) {
  standin().scenario(kAcceptSa);
  auto ok = run(tds_open(tds_config()));
  ASSERT_TRUE(ok) << tds::tds_error_display(ok.error());
  EXPECT_EQ((*ok)->database(), "master");
  EXPECT_EQ((*ok)->next_packet_id(), 2);  // PRELOGIN took 0, LOGIN7 1
  const json login = standin().log()["connections"].at(0)["login"];
  EXPECT_TRUE(login["password_matches"]);
  EXPECT_EQ(login["appname"], "quarlind");
  EXPECT_EQ(login["servername"], "localhost");
  EXPECT_EQ(login["option_flags3"], 0x08);

  // No new scenario is loaded: the same server that accepted the first login refuses this one, so
  // the password makes the difference.
  auto config = tds_config();
  config.auth = tds::auth_sql_server("sa", "wrong");
  auto refused = run(tds_open(config));
  ASSERT_FALSE(refused);
  // The server's error token is rendered whole: message, server, line, then code, state and class.
  // The two spaces after executing belong to the expected text.
  EXPECT_EQ(tds::tds_error_display(refused.error()),
            "Token error: 'Login failed for user 'sa'.' on server standin executing  on line 1 "
            "(code: 18456, state: 1, class: 14)");
  expect_no_violations();
}

// In these rows the server does answer, but the answer does not amount to a login. The token lists
// are given in the order in which they are sent.
TEST(SqlServerConnect, LoginAnswersWithoutDoneOrWithRoutingFail) {
  struct Case {
    const char* name;
    json login;
    std::string error;
  };
  // In the third row three tokens compete: the client reports 4060, the first error, and not the
  // later 18456 or the routing. In the last row a LOGINACK is present, yet without a plain DONE
  // the login still does not count as finished.
  const Case cases[] = {
      {"no DONE", {{"no_done", true}}, "Protocol error: Never got DONE token."},
      {"routing", {{"routing", {{"host", "other.invalid"}, {"port", 1444}}}},
       "Server requested a connection to an alternative address: `other.invalid:1444`"},
      {"error and routing: the error counts",
       {{"tokens",
         {{{"t", "error"}, {"number", 4060}, {"message", "first"}, {"class", 11}},
          {{"t", "error"}, {"number", 18456}, {"message", "second"}, {"class", 14}},
          {{"t", "envchange"}, {"type", "routing"}, {"host", "x.invalid"}, {"port", 1}, {"protocol", 0}},
          {{"t", "done"}, {"status", {"error"}}}}}},
       "Token error: 'first' on server standin executing  on line 1 (code: 4060, state: 1, class: 11)"},
      {"DONEPROC and DONEINPROC do not end the login",
       {{"tokens", {{{"t", "doneinproc"}}, {{"t", "doneproc"}}, {{"t", "loginack"}}}}},
       "Protocol error: Never got DONE token."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin().scenario({{"login", c.login}});
    auto client = run(tds_open(tds_config()));
    ASSERT_FALSE(client);
    EXPECT_EQ(tds::tds_error_display(client.error()), c.error);
  }
}

TEST(SqlServerConnect, AnnouncedPacketSizeCutsEveryLaterMessage) {
  json sc = kAcceptSa;
  // The size is announced in the login answer, so it applies from the first request on; PRELOGIN
  // and LOGIN7 have already gone out by then.
  sc["login"]["packet_size"] = 8192;
  standin().scenario(sc);
  auto client = run(tds_open(tds_config()));
  ASSERT_TRUE(client) << tds::tds_error_display(client.error());
  EXPECT_EQ((*client)->packet_size(), 8192u);
  // 22 bytes of headers and 2 per character: 12,000 characters are three packets.
  const std::string sql = "SELECT 1 AS n --" + std::string(12000 - 16, 'x');
  // The SQL starts with 16 characters, hence the 12000 - 16. They end in two dashes, so the filler
  // is an SQL comment and the statement stays valid.
  auto items = run(query_items(**client, sql));
  ASSERT_TRUE(items) << tds::tds_error_display(items.error());
  const json log = standin().log({{"requests", 1}})["connections"].at(0);
  // An 8-byte packet header and 33 bytes of PRELOGIN options, in a single packet.
  EXPECT_EQ(log["prelogin"]["packet_lengths"], json({8 + 33}));
  // A packet of 8192 bytes carries 8184 after its header. The message is 22 + 24000 = 24022 bytes;
  // two full packets take 16368 and leave 7654, so the last packet is 7662 bytes long.
  EXPECT_EQ(log["requests"].at(0)["packet_lengths"], json({8192, 8192, 8 + 22 + 24000 - 2 * 8184}));
  // The id counts messages and not packets: PRELOGIN had 0 and LOGIN7 had 1, and all three packets
  // of this request share 2.
  EXPECT_EQ(log["requests"].at(0)["packet_ids"], json({2, 2, 2}));
  // Status 1 marks the end of the message, so it may stand on the last packet alone; on an earlier
  // one the server would take the request for complete.
  EXPECT_EQ(log["requests"].at(0)["statuses"], json({0, 0, 1}));
  expect_no_violations();
}

TEST(SqlServerConnect, AccessTokenLoginSendsFedAuth) {
  struct Case {
    const char* name;
    json prelogin;
    // What the client must send back in its login: 1 when the server's PRELOGIN answer carried
    // fedauth_required, 0 when it did not.
    int echo;
    bool nonce;
  };
  const Case cases[] = {
      {"no FEDAUTHREQUIRED, no nonce", json::object(), 0, false},
      {"FEDAUTHREQUIRED and a nonce", {{"fedauth_required", 1}, {"nonce", true}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin().scenario({{"prelogin", c.prelogin}, {"login", {{"token", "made-up-access-token"}}}});
    auto config = tds_config();
    config.auth = tds::AadToken{"made-up-access-token"};
    auto client = run(tds_open(config));
    ASSERT_TRUE(client) << tds::tds_error_display(client.error());
    const json conn = standin().log()["connections"].at(0);
    // The client announces this in its own PRELOGIN in both rows, whether or not the server
    // answers it.
    EXPECT_EQ(conn["prelogin"]["fedauth_required"], 1);
    const json login = conn["login"];
    EXPECT_EQ(login["username"], "");
    // The 0x08 of the SQL login plus 0x10, on a login that also carries a feature entry.
    EXPECT_EQ(login["option_flags3"], 0x18);
    // An ASSERT, because the next line takes element 0.
    ASSERT_EQ(login["features"].size(), 1u);
    const json fed = login["features"].at(0);
    EXPECT_EQ(fed["echo"], c.echo);
    EXPECT_TRUE(fed["echo_matches"]);
    EXPECT_TRUE(fed["nonce_matches"]);
    EXPECT_TRUE(fed["token_matches"]);
    expect_no_violations();
  }

  // A token the server does not accept is its login error.
  standin().scenario({{"login", {{"token", "the right token"}}}});
  auto config = tds_config();
  config.auth = tds::AadToken{"made-up-access-token"};
  auto refused = run(tds_open(config));
  ASSERT_FALSE(refused);
  EXPECT_THAT(tds::tds_error_display(refused.error()), ::testing::HasSubstr("(code: 18456"));
}

// One limit covers the whole exchange: silence at PRELOGIN and silence after LOGIN7 give the same
// error. Each row waits out the full 1500 ms, so the test takes at least three seconds.
TEST(SqlServerConnect, AServerThatNeverAnswersEndsAtTheLoginDeadline) {
  struct Case {
    const char* name;
    json scenario;
  };
  const Case cases[] = {
      {"silent after the connect", {{"prelogin", {{"delivery", {{"stall", true}}}}}}},
      {"silent after LOGIN7", {{"login", {{"delivery", {{"stall", true}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin().scenario(c.scenario);
    auto p = profile();
    // Goes through db::connect_sqlserver and not tds_open, as this is the call that takes the time
    // limit. Its errors are plain strings, so they are compared without tds_error_display.
    auto client = run(db::connect_sqlserver(p, db::SqlServerSqlAuth{"sa", "pw"}, std::nullopt,
                                            std::chrono::milliseconds(1500)));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(),
              "SQL Server login failed: An error occured during the attempt of performing I/O: "
              "the server did not complete the login within 1500 ms");
    // The socket was closed: the stand-in sees the client go.
    EXPECT_TRUE(standin().log(json{{"closed", 1}})["connections"].at(0)["closed"]);
  }
}

TEST(SqlServerConnect, ProfileConnectChoosesDatabaseEncryptionAndReportsTcpFailures) {
  // Loaded once for all rows, with each database that a row names in the list.
  standin().scenario(json{{"login", {{"accept", {{"user", "sa"}, {"password", "pw"}}}}}, {"databases", {"master", "sales", "hr"}}});
  struct Case {
    const char* name;
    std::string database;
    std::optional<std::string> override_db;
    bool encrypt;
    // Kept apart from session_database because they differ when no database is chosen: LOGIN7 then
    // names none and the session ends up in master.
    std::string login_database;  // what LOGIN7 names
    std::string session_database;
    const char* mode;
  };
  const Case cases[] = {
      {"override wins", "hr", "sales", true, "sales", "sales", "full"},
      {"empty override is ignored", "hr", "", true, "hr", "hr", "full"},
      {"no database: the login's default", "", std::nullopt, true, "", "master", "full"},
      {"encryption off asks for Off", "", std::nullopt, false, "", "master", "login_only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scenario is not loaded again inside this loop, so the log has to be cleared by hand;
    // otherwise entry 0 would remain the connection of the first row.
    standin().call({{"op", "clear"}});
    // A fresh profile for each row, so that no database or encrypt setting carries over.
    auto p = profile();
    p.database = c.database;
    p.encrypt = c.encrypt;
    auto client = run(db::connect_sqlserver(p, db::SqlServerSqlAuth{"sa", "pw"}, c.override_db));
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->database(), c.session_database);
    const json conn = standin().log()["connections"].at(0);
    EXPECT_EQ(conn["encryption"], c.mode);
    EXPECT_EQ(conn["login"]["database"], c.login_database);
  }
  // A token login asks for Required whatever the profile says.
  standin().scenario({{"prelogin", {{"encryption", "off"}}}, {"login", {{"token", "t"}}}});
  auto p = profile();
  // Set against the expected outcome on purpose: with a password login this gives Off, as the last
  // row above shows.
  p.encrypt = false;
  auto token = run(db::connect_sqlserver(p, db::SqlServerTokenAuth{"t"}, std::nullopt));
  ASSERT_TRUE(token) << token.error();
  // 3 is the number of EncryptionLevel::Required, the same value the first test compares through
  // its cast.
  EXPECT_EQ(standin().log()["connections"].at(0)["prelogin"]["encryption"], 3);

  // The profile is reused with a changed port. The connect fails at TCP, before any login, so the
  // error names host and port and lacks the login-failed prefix. The number 111 is Linux's code
  // for a refused connection.
  p.port = 1;  // nothing listens there
  auto refused = run(db::connect_sqlserver(p, db::SqlServerSqlAuth{"sa", "pw"}, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "TCP connect to localhost:1 failed: Connection refused (os error 111)");
  expect_no_violations();
}

}  // namespace
}  // namespace sqlserver_test
