// A PostgreSQL profile through the real test host process started with a
// hostile environment: libpq variables that would send the connect elsewhere
// or break it, and a standard error that nobody reads while the server
// raises notices.

#include "tests/integration/pooled/pooled_run_fixture.hpp"
#include "tests/support/testhost_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

TEST(PostgresThroughTheHost, TheProfileDecidesAndNoticesStayOutOfStandardError) {
  OSTRAFEL_REQUIRE_ENV(host, "PGHOST");
  OSTRAFEL_REQUIRE_ENV(port, "PGPORT");
  OSTRAFEL_REQUIRE_ENV(user, "PGUSER");
  OSTRAFEL_REQUIRE_ENV(password, "PGPASSWORD");
  OSTRAFEL_REQUIRE_ENV(bus, "DBUS_SESSION_BUS_ADDRESS");

  std::string pattern = (fs::temp_directory_path() / "ostrafel-pgenv.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  // Standard error is a pipe that nobody reads: a write of more than its
  // buffer would block the host.
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);

  ostrafel::testing::TestHostProcess testhost;
  ASSERT_NO_FATAL_FAILURE(testhost.start(
      {
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "HOME=" + root.string(),
          "PATH=/usr/bin:/bin",
          "DBUS_SESSION_BUS_ADDRESS=" + bus,
          // Each of these alone would redirect or fail the connect.
          "PGHOSTADDR=127.0.0.3",
          "PGSERVICE=no_such_service",
          "PGSERVICEFILE=" + (root / "missing.conf").string(),
          "PGSSLMODE=Disable",
          "PGTARGETSESSIONATTRS=standby",
          "PGCHANNELBINDING=require",
          "PGSSLMINPROTOCOLVERSION=TLSv9",
          "PGREQUIREPEER=no_such_user",
          "PGHOST=no-such-host.invalid",
          "PGPORT=1",
          "PGDATABASE=no_such_db",
          "PGPASSWORD=wrong",
      },
      {.stderr_fd = err[1]}));
  ::close(err[1]);

  const json saved = testhost.invoke(
      "save_connection", {{"req",
                           {{"name", "Hostile environment"}, {"kind", "postgres"}, {"host", host},
                            {"port", std::stoi(port)}, {"database", "postgres"}, {"username", user},
                            {"password", password}}}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  const std::string id = saved["value"]["id"];

  const json opened = testhost.invoke("open_connection", {{"id", id}});
  EXPECT_EQ(opened.value("ok", false), true) << opened.dump();
  const json where = testhost.invoke("execute_query_raw", {{"id", id}, {"sql", "SELECT current_database()"}});
  EXPECT_EQ(where.value("ok", false), true) << where.dump();
  if (where.value("ok", false)) EXPECT_EQ(where["value"].at(0).at("rows").at(0).at(0), "postgres");

  const std::string notices =
      "DO $$ BEGIN FOR i IN 1..100000 LOOP RAISE NOTICE 'notice number %', i; END LOOP; END $$";
  const json ran = testhost.invoke("execute_query", {{"id", id}, {"sql", notices}});
  EXPECT_EQ(ran.value("ok", false), true) << ran.dump().substr(0, 300);
  // The pool still serves the profile.
  EXPECT_EQ(testhost.invoke("execute_query_raw", {{"id", id}, {"sql", "SELECT 1"}}).value("ok", false), true);

  EXPECT_EQ(testhost.invoke("delete_connection", {{"id", id}}).value("ok", false), true);
  testhost.stop();
  std::string written;
  char buf[4096];
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
  ::close(err[0]);
  EXPECT_EQ(written.find("notice number"), std::string::npos) << written.substr(0, 300);
  EXPECT_EQ(written.find("NOTICE"), std::string::npos) << written.substr(0, 300);
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
