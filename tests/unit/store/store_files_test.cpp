// The config folder and the store files: where they are, how they are read,
// and how a write replaces a file.

#include "src/platform/config_dir.hpp"
#include "src/store/store_files.hpp"
#include "temp_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace ostrafel::store {
namespace {

namespace fs = std::filesystem;

class StoreFiles : public testing::TempConfig {
 protected:
  std::set<std::string> folder_listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder())) names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(StoreFiles, ConfigFolderIsLookedUpOnEveryCall) {
  const fs::path home = root() / "home";
  ::setenv("HOME", home.c_str(), 1);
  struct Case {
    std::optional<std::string> xdg;  // none: unset
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, home / ".config" / "ostrafel"},
      {"", home / ".config" / "ostrafel"},
      {"relative/dir", home / ".config" / "ostrafel"},  // not absolute: ignored
      {(root() / "xdg/").string(), root() / "xdg" / "ostrafel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)"));
    if (c.xdg) {
      ::setenv("XDG_CONFIG_HOME", c.xdg->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    auto dir = platform::config_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, c.expected.string());
    EXPECT_TRUE(fs::is_directory(c.expected));
    EXPECT_EQ(mode_of(c.expected), 0700u);
  }
  EXPECT_EQ(mode_of(home / ".config"), 0700u);  // made parents are private too
}

TEST_F(StoreFiles, ConfigFolderThatCannotBeMade) {
  put("../blocker", "");  // a file where a folder must go
  ::setenv("XDG_CONFIG_HOME", (folder().parent_path() / "blocker").c_str(), 1);
  auto path = store_file_path("connections.json");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), "could not create config dir: Not a directory (os error 20)");
  auto read = read_store_file("history.json", "history");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), path.error());
}

TEST_F(StoreFiles, NeverWrittenReadsAsNoneAndMakesThePrivateFolder) {
  auto text = read_store_file("history.json", "history");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_FALSE(text->has_value());
  EXPECT_TRUE(fs::is_directory(folder()));
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(StoreFiles, WritesGoThroughTheTemporaryFile) {
  // A folder in the store file's place makes the rename fail: the old place
  // is untouched and the temporary file goes with the failure.
  fs::create_directories(file("session.json"));
  auto failed = write_store_file("session.json", "session", "new");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "write session: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(file("session.json")));
  EXPECT_EQ(folder_listing(), (std::set<std::string>{"session.json", ".session.json.lock"}));

  // One left by a write that was killed half way is written over, its mode too.
  fs::remove(file("session.json"));
  put("session.json.tmp", "half");
  fs::permissions(file("session.json.tmp"), fs::perms(0644));
  ASSERT_TRUE(write_store_file("session.json", "session", "{\"tabs\":[]}").has_value());
  EXPECT_EQ(get("session.json"), "{\"tabs\":[]}");
  EXPECT_EQ(mode_of(file("session.json")), 0600u);
  EXPECT_EQ(folder_listing(), (std::set<std::string>{"session.json", ".session.json.lock"}));
}

TEST_F(StoreFiles, AStoreFileThatIsALinkStaysALink) {
  // A dotfiles repository elsewhere, linked in by relative and absolute
  // links, and a link whose target is not there yet.
  const fs::path repo = root() / "dotfiles";
  fs::create_directories(repo);
  std::ofstream(repo / "connections.json") << "[]";
  fs::create_directories(folder());
  fs::create_symlink("../../dotfiles/connections.json", file("connections.json"));
  fs::create_symlink(repo / "snippets.json", file("snippets.json"));
  ::chmod(folder().c_str(), 0700);

  for (const std::string name : {"connections.json", "snippets.json"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_store_file(name, "label", "[1]").has_value());
    EXPECT_TRUE(fs::is_symlink(file(name)));
    EXPECT_EQ(get(name), "[1]");
    auto back = read_store_file(name, "label");
    ASSERT_TRUE(back.has_value() && back->has_value());
    EXPECT_EQ(**back, "[1]");
    EXPECT_EQ(mode_of(repo / name), 0600u);
  }
  // The temporary files went beside the targets and are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(repo), fs::directory_iterator()), 2);
  EXPECT_EQ(folder_listing(), (std::set<std::string>{"connections.json", "snippets.json", ".connections.json.lock",
                                                     ".snippets.json.lock"}));
}

TEST_F(StoreFiles, AnOpenStoreFolderOfOursIsClosedToOthers) {
  fs::create_directories(folder());
  for (const unsigned mode : {0755u, 0777u, 0750u, 0701u}) {
    ::chmod(folder().c_str(), mode);
    ASSERT_TRUE(store_file_path("history.json").has_value());
    EXPECT_EQ(mode_of(folder()), 0700u) << std::oct << mode;
  }
}

TEST_F(StoreFiles, TextsComeBackByteForByte) {
  for (const std::string text : {std::string(), std::string("  {\"a\":\"\xc3\xa9\"}\n\n"), std::string("\0x", 2)}) {
    ASSERT_TRUE(write_store_file("history.json", "history", text).has_value());
    auto back = read_store_file("history.json", "history");
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, text);
  }
}

TEST_F(StoreFiles, ReadFailuresNameTheLabel) {
  put("history.json", "\xff\xfe");
  auto bad = read_store_file("history.json", "history");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "read history: stream did not contain valid UTF-8");

  fs::create_directories(file("session.json"));
  auto folder_read = read_store_file("session.json", "session");
  ASSERT_FALSE(folder_read.has_value());
  EXPECT_EQ(folder_read.error(), "read session: Is a directory (os error 21)");
}

TEST(TemporaryFileName, ReplacesTheExtension) {
  EXPECT_EQ(temporary_file_name("connections.json"), "connections.json.tmp");
  EXPECT_EQ(temporary_file_name("a.b.txt"), "a.b.json.tmp");
  EXPECT_EQ(temporary_file_name("plain"), "plain.json.tmp");
}

}  // namespace
}  // namespace ostrafel::store
