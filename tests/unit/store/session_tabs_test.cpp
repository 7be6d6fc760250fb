// The whole texts of long session tabs, kept beside session.json.

#include "src/store/session_tabs.hpp"
#include "temp_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrafel::store {
namespace {

namespace fs = std::filesystem;

class SessionTabs : public testing::TempConfig {
 protected:
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder())) found.insert(e.path().filename().string());
    return found;
  }
};

TEST_F(SessionTabs, TextsAreKeptUnderTheirKeysUntilNoLongerListed) {
  const std::string long_text(3u << 20, 'x');
  ASSERT_TRUE(write_session_tab("k-1", long_text).has_value());
  ASSERT_TRUE(write_session_tab("k-2", "second").has_value());
  put("session.json", "{}");
  put("session-tab-old.json.tmp", "left by a write that was killed");
  EXPECT_EQ(read_session_tab("k-1").value(), std::optional<std::string>(long_text));
  EXPECT_EQ(read_session_tab("k-3").value(), std::nullopt);

  ASSERT_TRUE(keep_session_tabs({"k-2"}).has_value());
  EXPECT_EQ(names(), (std::set<std::string>{"session.json", "session-tab-k-2.txt", ".session-tab-k-2.txt.lock"}));
  EXPECT_EQ(read_session_tab("k-2").value(), std::optional<std::string>("second"));
  ASSERT_TRUE(keep_session_tabs({}).has_value());
  EXPECT_EQ(names(), (std::set<std::string>{"session.json"}));
}

TEST_F(SessionTabs, KeysNameNothingOutsideTheirOwnFiles) {
  for (const std::string& key : std::vector<std::string>{"", "../session", "A", "a/b", "a.b", std::string(65, 'a')}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(write_session_tab(key, "x").error(), "invalid session tab key");
    EXPECT_EQ(read_session_tab(key).error(), "invalid session tab key");
    EXPECT_EQ(keep_session_tabs({key}).error(), "invalid session tab key");
  }
}

}  // namespace
}  // namespace ostrafel::store
