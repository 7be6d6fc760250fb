// read_text_file, write_text_file and list_dir on real files.

#include "bridge_fixture.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using ostrafel::testing::BridgeTest;
namespace fs = std::filesystem;

namespace {

class FileCommands : public BridgeTest {
 protected:
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/ostrafel-files-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string p(const std::string& name) const { return (dir / name).string(); }
  static void put(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  nlohmann::json read(const std::string& path) { return call("read_text_file", {{"path", path}}); }
  nlohmann::json write(const std::string& path, const std::string& content) {
    return call("write_text_file", {{"path", path}, {"content", content}});
  }
};

}  // namespace

TEST_F(FileCommands, ReadsUtf8AsIsAndRefusesEverythingElse) {
  struct Case {
    std::string name;
    std::string bytes;
    nlohmann::json reply;
  };
  const Case cases[] = {
      {"bom.sql", "\xEF\xBB\xBFselect 1;\r\n", {{"ok", true}, {"value", "\xEF\xBB\xBFselect 1;\r\n"}}},
      {"empty.sql", "", {{"ok", true}, {"value", ""}}},
      {"utf16.sql", std::string("\xFF\xFEs\0e\0", 6),
       {{"ok", false}, {"error", "Could not read file: stream did not contain valid UTF-8"}}},
      {"latin1.sql", "caf\xE9", {{"ok", false}, {"error", "Could not read file: stream did not contain valid UTF-8"}}},
      {"zeros.sql", std::string("a\0b", 3), {{"ok", true}, {"value", std::string("a\0b", 3)}}},
  };
  for (const auto& c : cases) {
    put(p(c.name), c.bytes);
    EXPECT_EQ(read(p(c.name)), c.reply) << c.name;
  }
  EXPECT_EQ(read(p("missing.sql")),
            (nlohmann::json{{"ok", false}, {"error", "Could not read file: No such file or directory (os error 2)"}}));
  EXPECT_EQ(read(dir.string()),
            (nlohmann::json{{"ok", false}, {"error", "Could not read file: Is a directory (os error 21)"}}));
  EXPECT_EQ(read(std::string("a\0b", 3))["error"], "Could not read file: path contains a NUL character");
}

TEST_F(FileCommands, WritesWholeFilesAndKeepsModeAndLinks) {
  // Empty content empties an existing file rather than deleting it.
  put(p("a.sql"), "old");
  ::chmod(p("a.sql").c_str(), 0640);
  EXPECT_EQ(write(p("a.sql"), ""), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(fs::exists(p("a.sql")));
  EXPECT_EQ(get(p("a.sql")), "");
  struct stat st {};
  ::stat(p("a.sql").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // No byte-order mark added, line endings untouched.
  EXPECT_TRUE(write(p("b.sql"), "x\r\ny\n")["ok"].get<bool>());
  EXPECT_EQ(get(p("b.sql")), "x\r\ny\n");

  // A link stays a link; its target gets the text.
  put(p("target.sql"), "old");
  fs::create_symlink(p("target.sql"), p("link.sql"));
  EXPECT_TRUE(write(p("link.sql"), "new")["ok"].get<bool>());
  EXPECT_TRUE(fs::is_symlink(p("link.sql")));
  EXPECT_EQ(get(p("target.sql")), "new");

  // A missing parent folder fails and creates nothing.
  EXPECT_EQ(write(p("nope/c.sql"), "x"),
            (nlohmann::json{{"ok", false}, {"error", "Could not write file: No such file or directory (os error 2)"}}));
  EXPECT_FALSE(fs::exists(p("nope")));
  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".ostrafel-"), std::string::npos) << e.path();
  }
}

TEST_F(FileCommands, AWriteThatFailsMidwayLeavesTheOldContent) {
  put(p("keep.sql"), "precious");
  // Files may not grow past 4 KiB in this process: the write fails part way.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {4096, old.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto reply = write(p("keep.sql"), std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", "Could not write file: File too large (os error 27)"}}));
  EXPECT_EQ(get(p("keep.sql")), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(FileCommands, ListsEntriesWithLinksAsFilesAndOddNamesRepaired) {
  fs::create_directory(p("sub"));
  put(p("q.sql"), "");
  fs::create_directory_symlink(p("sub"), p("link-to-sub"));
  put(p("bad\xFFname"), "");

  for (const std::string& base : {dir.string(), dir.string() + "/"}) {
    auto reply = call("list_dir", {{"path", base}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
    std::map<std::string, std::pair<std::string, bool>> got;
    for (const auto& e : reply["value"]) got[e["name"]] = {e["path"], e["isDir"]};
    const std::string pre = dir.string() + "/";
    const std::map<std::string, std::pair<std::string, bool>> want = {
        {"sub", {pre + "sub", true}},
        {"q.sql", {pre + "q.sql", false}},
        {"link-to-sub", {pre + "link-to-sub", false}},
        {"bad\xEF\xBF\xBDname", {pre + "bad\xEF\xBF\xBDname", false}},
    };
    EXPECT_EQ(got, want) << base;
  }

  fs::create_directory(p("empty"));
  EXPECT_EQ(call("list_dir", {{"path", p("empty")}}), (nlohmann::json{{"ok", true}, {"value", nlohmann::json::array()}}));
  EXPECT_EQ(call("list_dir", {{"path", p("q.sql")}}),
            (nlohmann::json{{"ok", false}, {"error", "Could not read folder: Not a directory (os error 20)"}}));
}
