// When no Secret Service can be reached, every credential operation says so
// and nothing is written anywhere else. Each case runs in a process of its
// own, since GLib keeps the first session bus connection for the process.

#include "keyring_env.hpp"
#include "src/platform/credential_store.hpp"
#include "src/store/connection_store.hpp"
#include "tests/unit/store/command_caller.hpp"

#include <gtest/gtest.h>


namespace ostrafel::platform {
namespace {

constexpr const char* kCauseVariable = "OSTRAFEL_TEST_EXPECTED_CAUSE";

// Run by NoSecretService in a process of its own; never on its own.
TEST(NoSecretServiceChild, DISABLED_Run) {
  const char* cause_text = std::getenv(kCauseVariable);
  ASSERT_NE(cause_text, nullptr);
  const std::string unreachable = std::string("Couldn't access platform secure storage: ") + cause_text;

  auto got = keychain_get(kCredentialService, "conn:x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(),
            std::string(kNoKeyring) + " (" + unreachable + ")");
  auto set = keychain_set(kCredentialService, "conn:x", "secret");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "keychain store failed: " + unreachable);
  keychain_delete(kCredentialService, "conn:x");  // ignored

  // A connection test of a saved profile without a typed password says
  // that the store is out of reach, not what a server says of no password.
  store::testing::CommandCaller commands;
  const nlohmann::json test = {{"id", "x"},    {"name", "n"},     {"kind", "postgres"},
                               {"host", "db"}, {"database", ""}, {"username", "u"}, {"password", ""}};
  EXPECT_EQ(commands.error("test_connection_params", {{"req", test}}),
            std::string(kNoKeyring) + " (" + unreachable + ")");

  // A save that must store a password fails before anything is written.
  store::SaveConnectionRequest req;
  req.name = "n";
  req.kind = store::DbKind::Postgres;
  req.host = "h";
  req.password = "hunter2";
  auto saved = store::upsert_connection(req);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "keychain store failed: " + unreachable);
  const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
  for (const auto& e : std::filesystem::recursive_directory_iterator(config)) {
    EXPECT_EQ(keyring_test::slurp(e.path()).find("hunter2"), std::string::npos) << e.path();
  }
  EXPECT_FALSE(std::filesystem::exists(config / "ostrafel" / "connections.json"));
}

TEST(NoSecretService, EveryOperationSaysTheStoreIsOutOfReach) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrafel-nobus.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  {
    keyring_test::PrivateBus bus(dir / "dbus");
    ASSERT_TRUE(bus.ready());
    struct Case {
      const char* what;
      std::string address;
      std::string cause;
    };
    const std::vector<Case> cases = {
        {"a bus without a Secret Service", bus.address(),
         "The name org.freedesktop.secrets was not provided by any .service files"},
        {"no bus at that address", "unix:path=" + (dir / "no-bus").string(),
         "Could not connect: No such file or directory"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      std::filesystem::create_directories(dir / "config");
      auto run = keyring_test::run_child_test("NoSecretServiceChild.DISABLED_Run",
                                              {{"DBUS_SESSION_BUS_ADDRESS", c.address},
                                               {"DISPLAY", std::nullopt},
                                               {"XDG_CONFIG_HOME", (dir / "config").string()},
                                               {kCauseVariable, c.cause}});
      EXPECT_EQ(run.status, 0) << run.out;
      std::filesystem::remove_all(dir / "config");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrafel::platform
