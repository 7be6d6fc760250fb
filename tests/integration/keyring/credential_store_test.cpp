// The credential store against a real gnome-keyring, read back and written
// with `secret-tool` as an independent client.

#include "keyring_env.hpp"
#include "src/platform/credential_store.hpp"
#include "src/util/uuid.hpp"

#include <gtest/gtest.h>

namespace ostrafel::platform {
namespace {

using keyring_test::secret_tool_lookup;

const std::string kNoEntry =
    "no saved password for this connection \u2014 edit it and re-enter the password (No matching entry found in "
    "secure storage)";

class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_test::on_test_keyring()) GTEST_SKIP();
  }
  void TearDown() override {
    for (const auto& a : accounts_) keychain_delete(kCredentialService, a);
  }
  // A fresh account, removed after the test.
  std::string account() {
    accounts_.push_back(password_account(util::new_uuid_v4()));
    return accounts_.back();
  }

 private:
  std::vector<std::string> accounts_;
};

TEST_F(CredentialStore, SetGetDeleteAsAnotherClientSeesIt) {
  const std::string acc = account();
  ASSERT_TRUE(keychain_set(kCredentialService, acc, "  pass word  ").has_value());
  EXPECT_EQ(secret_tool_lookup(acc), "  pass word  ");
  EXPECT_EQ(keychain_get(kCredentialService, acc), "  pass word  ");

  ASSERT_TRUE(keychain_set(kCredentialService, acc, "p\u00e4\u00df \U0001F511").has_value());  // replaces
  EXPECT_EQ(secret_tool_lookup(acc), "p\u00e4\u00df \U0001F511");
  EXPECT_EQ(keychain_get(kCredentialService, acc), "p\u00e4\u00df \U0001F511");

  keychain_delete(kCredentialService, acc);
  EXPECT_EQ(secret_tool_lookup(acc), std::nullopt);
  auto gone = keychain_get(kCredentialService, acc);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), kNoEntry);
  keychain_delete(kCredentialService, acc);  // nothing there: no failure to see
}

TEST_F(CredentialStore, ReadsWhatAnotherClientStored) {
  const std::string acc = account();
  ASSERT_TRUE(keyring_test::secret_tool_store(acc, "from elsewhere\n"));
  EXPECT_EQ(keychain_get(kCredentialService, acc), "from elsewhere\n");
  ASSERT_TRUE(keyring_test::secret_tool_store(acc, "\xff\xfe"));
  auto bad = keychain_get(kCredentialService, acc);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(),
            "no saved password for this connection \u2014 edit it and re-enter the password (Data is not UTF-8 encoded)");
  keychain_delete(kCredentialService, acc);  // removes what the other client wrote, too
  EXPECT_EQ(secret_tool_lookup(acc), std::nullopt);
}

TEST_F(CredentialStore, LimitsAreCheckedBeforeTheStore) {
  // The secret limit counts UTF-16: a character outside the BMP takes two units.
  const std::string at_limit(32768, 'a');
  std::string pairs_at_limit;
  for (int i = 0; i < 16384; ++i) pairs_at_limit += "\U0001F511";
  const std::string too_long =
      "keychain store failed: Attribute 'password encoded as UTF-16' is longer than platform limit of 65536 chars";
  for (const auto& [secret, fits] : std::vector<std::pair<std::string, bool>>{
           {at_limit, true}, {at_limit + "a", false}, {pairs_at_limit, true}, {pairs_at_limit + "\u00e9", false}}) {
    SCOPED_TRACE(secret.size());
    const std::string acc = account();
    auto stored = keychain_set(kCredentialService, acc, secret);
    if (fits) {
      ASSERT_TRUE(stored.has_value()) << stored.error();
      EXPECT_EQ(keychain_get(kCredentialService, acc), secret);
    } else {
      ASSERT_FALSE(stored.has_value());
      EXPECT_EQ(stored.error(), too_long);
      EXPECT_EQ(secret_tool_lookup(acc), std::nullopt);  // nothing stored
    }
  }

  const std::string longest = "conn:" + std::string(513 - 5, 'x');
  ASSERT_TRUE(keychain_set(kCredentialService, longest, "s").has_value());
  EXPECT_EQ(keychain_get(kCredentialService, longest), "s");
  keychain_delete(kCredentialService, longest);
  EXPECT_EQ(secret_tool_lookup(longest), std::nullopt);

  const std::string over = longest + "x";
  const std::string refused = "keychain: Attribute 'user' is longer than platform limit of 513 chars";
  auto get = keychain_get(kCredentialService, over);
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error(), refused);
  auto set = keychain_set(kCredentialService, over, "s");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), refused);
  keychain_delete(kCredentialService, over);  // silently nothing
}

TEST_F(CredentialStore, RefusesEmbeddedNulsRatherThanCuttingThem) {
  const std::string acc = account();
  const std::string nul_account = acc + std::string("\0x", 2);
  struct Case {
    std::string service, account, secret, error;
  };
  const std::vector<Case> cases = {
      {"ostrafel", nul_account, "s", "keychain: Attribute 'user' contains a NUL character"},
      {std::string("ostrafel\0", 9), acc, "s", "keychain: Attribute 'service' contains a NUL character"},
      {"ostrafel", acc, std::string("se\0cret", 7), "keychain: Attribute 'password' contains a NUL character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto set = keychain_set(c.service, c.account, c.secret);
    ASSERT_FALSE(set.has_value());
    EXPECT_EQ(set.error(), c.error);
  }
  auto get = keychain_get("ostrafel", nul_account);
  ASSERT_FALSE(get.has_value());
  EXPECT_EQ(get.error(), "keychain: Attribute 'user' contains a NUL character");
  EXPECT_EQ(secret_tool_lookup(acc), std::nullopt);  // nothing stored under the cut name
}

}  // namespace
}  // namespace ostrafel::platform
