// The plain-file commands through the real test host process, where a
// process of its own matters: files the host's user may not write, and a
// host killed in the middle of saving.

#include "tests/support/testhost_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using ostrafel::testing::TestHostProcess;

namespace {

constexpr uid_t kNobodyUid = 65534;

class PlainFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrafel-files.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // Open to the host whichever user it runs as; not sticky, so that a
    // rename could replace anyone's file here.
    ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  }
  void TearDown() override {
    host_.stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_host(TestHostProcess::Launch launch = {}) {
    ASSERT_NO_FATAL_FAILURE(host_.start({"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrafel-test-bus",
                                         "HOME=" + root_.string(), "PATH=/usr/bin:/bin"},
                                        launch));
  }

  std::string p(const std::string& name) const { return (root_ / name).string(); }
  static void put(const std::string& path, const std::string& bytes, mode_t mode, uid_t owner) {
    std::ofstream(path, std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    if (owner != ::geteuid()) ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
  }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  std::set<std::string> listing() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
    names.erase("config");  // the host's own store folder
    return names;
  }

  fs::path root_;
  TestHostProcess host_;
};

TEST_F(PlainFiles, AFileTheUserMayNotWriteIsRefusedAndKept) {
  // As root the host runs as nobody, and a file of root's is another user's.
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? kNobodyUid : ::geteuid();
  ASSERT_NO_FATAL_FAILURE(start_host(root ? TestHostProcess::Launch{kNobodyUid} : TestHostProcess::Launch{}));

  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    bool writable;
  };
  std::vector<Case> cases = {
      {"read-only.sql", 0444, user, false},
      {"mine.sql", 0644, user, true},
  };
  if (root) {
    cases.push_back({"theirs.sql", 0644, 0, false});
    cases.push_back({"theirs-open.sql", 0666, 0, true});
  }
  const json denied = {{"ok", false}, {"error", "Could not write file: Permission denied (os error 13)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(put(p(c.name), "old", c.mode, c.owner));
    struct stat before {};
    ::stat(p(c.name).c_str(), &before);
    const json reply = host_.invoke("write_text_file", {{"path", p(c.name)}, {"content", "new"}});
    struct stat after {};
    ::stat(p(c.name).c_str(), &after);
    EXPECT_EQ(after.st_uid, c.owner);
    EXPECT_EQ(after.st_mode & 07777, c.mode);
    if (c.writable) {
      EXPECT_EQ(reply, (json{{"ok", true}, {"value", nullptr}}));
      EXPECT_EQ(get(p(c.name)), "new");
    } else {
      EXPECT_EQ(reply, denied);
      EXPECT_EQ(get(p(c.name)), "old");
      EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, not a replacement
    }
  }
  EXPECT_EQ(listing().size(), cases.size());  // no temporary file
}

// Whether the host holds a file it is writing that has no name yet.
bool writing_unnamed_file(pid_t pid, const fs::path& folder) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(fd.path(), link_ec).string();
    if (!link_ec && target.starts_with(folder.string() + "/#") && target.ends_with("(deleted)")) return true;
  }
  return false;
}

// Forty kills in four batches of ten, each batch a case of its own so that
// a loaded machine gives each its own time.
class KilledSaves : public PlainFiles, public ::testing::WithParamInterface<int> {};

TEST_P(KilledSaves, LeaveTheOldOrTheNewFileAndNothingElse) {
  constexpr std::size_t kSize = 50u << 20;
  const std::string target = p("big.sql");
  std::string current(kSize, 'a');
  std::ofstream(target, std::ios::binary) << current;
  const std::set<std::string> expected_names = {"big.sql"};

  for (int round = 10 * GetParam(); round < 10 * GetParam() + 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NO_FATAL_FAILURE(start_host());
    const std::string next(kSize, static_cast<char>('b' + round % 20));
    const int fd = host_.begin_invoke("write_text_file", {{"path", target}, {"content", next}});
    // Killed as soon as the new content is being written, or once the save
    // has answered when that was too quick to see.
    for (;;) {
      if (writing_unnamed_file(host_.pid(), root_)) break;
      char peek;
      if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) >= 0) break;
      ::usleep(500);  // a look now and then, not a spin
    }
    host_.kill_now();
    ::close(fd);

    const std::string now = get(target);
    EXPECT_TRUE(now == current || now == next) << "size " << now.size();
    current = now;
    EXPECT_EQ(listing(), expected_names);
  }
}

INSTANTIATE_TEST_SUITE_P(FortyKills, KilledSaves, ::testing::Values(0, 1, 2, 3));

}  // namespace
