// A locked keyring: its entries can be neither read nor written, and every
// operation says that it is locked rather than that nothing is saved. The
// keyring is one of this test's own (a bus and a gnome-keyring of its own),
// so the keyring that the other tests share stays unlocked; the checks run
// in a process of their own on that bus.

#include "keyring_env.hpp"
#include "src/platform/credential_store.hpp"
#include "tests/unit/store/command_caller.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace ostrafel::platform {
namespace {

// Run by LockedKeyring in a process of its own; never on its own.
TEST(LockedKeyringChild, DISABLED_Run) {
  const std::string locked(kKeyringLocked);
  struct Read {
    const char* what;
    const char* account;
    std::string answer;
  };
  const Read reads[] = {
      {"a stored entry", "conn:stored", locked},
      {"an entry never stored", "conn:absent",
       "no saved password for this connection \u2014 edit it and re-enter the password (No matching entry found in "
       "secure storage)"},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.what);
    auto got = keychain_get(kCredentialService, r.account);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), r.answer);
  }

  for (const char* account : {"conn:stored", "conn:absent"}) {
    SCOPED_TRACE(account);
    auto set = keychain_set(kCredentialService, account, "new");
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), "keychain store failed: " + locked);
  }

  // The connection test of the saved profile answers with the keyring's
  // state, not with what a server says of an empty password.
  store::testing::CommandCaller commands;
  const nlohmann::json test = {{"id", "stored"}, {"name", "n"},     {"kind", "postgres"},
                               {"host", "db"}, {"database", ""},   {"username", "u"}, {"password", ""}};
  EXPECT_EQ(commands.error("test_connection_params", {{"req", test}}), locked);
}

TEST(LockedKeyring, EveryOperationSaysTheKeyringIsLocked) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ostrafel-locked.XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  for (const char* sub : {"data", "home", "config"}) std::filesystem::create_directories(dir / sub);
  std::ofstream(dir / "keyring-password") << "keyring password\n";
  {
    keyring_test::PrivateBus bus(dir / "dbus");
    ASSERT_TRUE(bus.ready());
    const keyring_test::Environment env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                           {"DISPLAY", std::nullopt},
                                           {"HOME", (dir / "home").string()},
                                           {"XDG_DATA_HOME", (dir / "data").string()},
                                           {"XDG_CONFIG_HOME", (dir / "config").string()}};
    // Unlocked with the password on its standard input, as at a log-in.
    const pid_t keyring =
        keyring_test::start_process({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
                                    dir / "keyring-password");
    ASSERT_GT(keyring, 0);
    const bool up = ostrafel::testing::wait_until([&] { return bus.has_owner("org.freedesktop.secrets"); });
    EXPECT_TRUE(up);
    if (up) {
      auto tool = [&](std::vector<std::string> argv, const std::string& input = "") {
        return keyring_test::run_tool(argv, input, env);
      };
      ASSERT_EQ(tool({"secret-tool", "store", "--label=t", "service", "ostrafel", "account", "conn:stored"}, "old")
                    .status,
                0);
      const auto alias = tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                               "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.ReadAlias",
                               "default"});
      ASSERT_EQ(alias.status, 0);
      const auto start = alias.out.find("'/");
      ASSERT_NE(start, std::string::npos) << alias.out;
      const std::string collection = alias.out.substr(start + 1, alias.out.find('\'', start + 1) - start - 1);
      ASSERT_EQ(tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                      "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                      "['" + collection + "']"})
                    .status,
                0);
      // A lookup that tried to unlock would wait on a prompt: the child is
      // bounded, so that such a fault fails here instead of hanging.
      auto run = tool({"timeout", "300", std::filesystem::read_symlink("/proc/self/exe").string(),
                       "--gtest_also_run_disabled_tests",
                       "--gtest_filter=LockedKeyringChild.DISABLED_Run"});
      EXPECT_EQ(run.status, 0) << run.out;
      // Still locked: nothing here unlocked it.
      EXPECT_NE(tool({"secret-tool", "lookup", "service", "ostrafel", "account", "conn:stored"}).status, 0);
    }
    keyring_test::stop_process(keyring);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrafel::platform
