// Saves on a file system with too little room, through the real test host
// process: a small tmpfs mounted for the test, which needs root. Without
// root (or where mounting is not allowed) the cases are skipped and say so.

#include "tests/support/testhost_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using ostrafel::testing::TestHostProcess;

namespace {

constexpr uid_t kNobody = 65534;
const json kNoRoom = {{"ok", false}, {"error", "Could not write file: No space left on device (os error 28)"}};
const json kSaved = {{"ok", true}, {"value", nullptr}};

class FullFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root: saves on a full file system not tried";
    std::string pattern = (fs::temp_directory_path() / "ostrafel-full.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,nr_inodes=64,mode=0777") != 0) {
      const int err = errno;
      ::rmdir(root_.c_str());
      root_.clear();
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(err)
                   << "): saves on a full file system not tried";
    }
    mounted_ = true;
  }
  void TearDown() override {
    host_.stop();
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    if (!root_.empty()) ::rmdir(root_.c_str());
  }

  void start_host(TestHostProcess::Launch launch = {}) {
    ASSERT_NO_FATAL_FAILURE(host_.start({"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrafel-test-bus",
                                         "HOME=" + root_.string(), "PATH=/usr/bin:/bin"},
                                        launch));
  }

  static void put(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << path;
  }
  static std::string get(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  }

  std::uintmax_t free_bytes() const {
    struct statvfs sv {};
    EXPECT_EQ(::statvfs(root_.c_str(), &sv), 0);
    return static_cast<std::uintmax_t>(sv.f_bavail) * sv.f_frsize;
  }
  // Takes all room but `left` bytes, in a file of root's.
  void leave_free(std::uintmax_t left) {
    const std::uintmax_t now = free_bytes();
    ASSERT_GT(now, left);
    ASSERT_NO_FATAL_FAILURE(put(root_ / "filler", std::string(now - left, 'f')));
    ASSERT_EQ(free_bytes(), left);
  }
  // Takes every inode that is left, with empty files of root's.
  void leave_no_inode() {
    fs::create_directory(root_ / "inodes");
    for (int i = 0;; ++i) {
      const int fd = ::open((root_ / "inodes" / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        ASSERT_EQ(errno, ENOSPC);
        return;
      }
      ::close(fd);
    }
  }
  void give_room_back() {
    std::error_code ec;
    fs::remove(root_ / "filler", ec);
    fs::remove_all(root_ / "inodes", ec);
  }

  fs::path root_;
  bool mounted_ = false;
  TestHostProcess host_;
};

// A text of 500 lines, and the same with a header of 20 KiB in front.
std::string old_text() {
  std::string text;
  for (int i = 1; i <= 500; ++i) text += "select " + std::to_string(i) + " as line_number;\n";
  return text;
}
std::string new_text() {
  std::string header;
  while (header.size() < (20u << 10)) header += "-- a header line that the user added before saving\n";
  return header + old_text();
}

TEST_F(FullFileSystem, ASaveThatDoesNotFitLeavesTheFileAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start_host({kNobody}));
  enum class Kind { Plain, HardLinked, InReadOnlyFolder, OfAnotherOwner };
  enum class Room { Enough, TwelveKiB, NoInode };
  struct Case {
    const char* name;
    Kind kind;
    Room room;
    bool saved;
  };
  // Without an inode only a file written in place can be saved; without the
  // blocks for the new text none can.
  const Case cases[] = {
      {"plain, enough room", Kind::Plain, Room::Enough, true},
      {"plain, 12 KiB free", Kind::Plain, Room::TwelveKiB, false},
      {"plain, no inode", Kind::Plain, Room::NoInode, false},
      {"hard-linked, enough room", Kind::HardLinked, Room::Enough, true},
      {"hard-linked, 12 KiB free", Kind::HardLinked, Room::TwelveKiB, false},
      {"hard-linked, no inode", Kind::HardLinked, Room::NoInode, true},
      {"in a read-only folder, enough room", Kind::InReadOnlyFolder, Room::Enough, true},
      {"in a read-only folder, 12 KiB free", Kind::InReadOnlyFolder, Room::TwelveKiB, false},
      {"in a read-only folder, no inode", Kind::InReadOnlyFolder, Room::NoInode, true},
      {"of another owner, enough room", Kind::OfAnotherOwner, Room::Enough, true},
      {"of another owner, 12 KiB free", Kind::OfAnotherOwner, Room::TwelveKiB, false},
      {"of another owner, no inode", Kind::OfAnotherOwner, Room::NoInode, false},
  };
  const std::string before_text = old_text();
  const std::string after_text = new_text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / "files";
    const fs::path file = folder / "a.sql";
    const fs::path other_name = folder / "b.sql";
    fs::create_directory(folder);
    ASSERT_NO_FATAL_FAILURE(put(file, before_text));
    const bool theirs = c.kind == Kind::OfAnotherOwner;
    const uid_t owner = theirs ? 0 : kNobody;
    const mode_t mode = theirs ? 0666 : 0640;
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    if (c.kind == Kind::HardLinked) ASSERT_EQ(::link(file.c_str(), other_name.c_str()), 0);
    if (!theirs) ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.kind == Kind::InReadOnlyFolder ? 0555 : 0777), 0);
    const std::set<std::string> names = names_in(folder);
    if (c.room == Room::TwelveKiB) ASSERT_NO_FATAL_FAILURE(leave_free(12u << 10));
    if (c.room == Room::NoInode) ASSERT_NO_FATAL_FAILURE(leave_no_inode());
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    const json reply = host_.invoke("write_text_file", {{"path", file.string()}, {"content", after_text}});

    EXPECT_EQ(reply, c.saved ? kSaved : kNoRoom);
    const std::string& expected = c.saved ? after_text : before_text;
    const std::string now = get(file);
    EXPECT_TRUE(now == expected) << now.size() << " bytes, not the " << (c.saved ? "new" : "old") << " text";
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, owner);
    EXPECT_EQ(after.st_mode & 07777, mode);
    if (c.kind == Kind::HardLinked) {
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_nlink, 2u);
      EXPECT_TRUE(get(other_name) == expected) << "the other name holds another text";
    }
    EXPECT_EQ(names_in(folder), names);  // no temporary file left

    give_room_back();
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    fs::remove_all(folder);
  }
}

TEST_F(FullFileSystem, AStoreWriteThatDoesNotFitLeavesNoTemporaryFile) {
  ASSERT_NO_FATAL_FAILURE(start_host());
  EXPECT_EQ(host_.invoke("write_session", {{"state", R"({"tabs":[]})"}}), kSaved);
  const fs::path store = root_ / "config" / "ostrafel";
  const std::set<std::string> names = names_in(store);
  ASSERT_NO_FATAL_FAILURE(leave_free(16u << 10));

  const std::string big = R"({"tabs":[{"text":")" + std::string(100000, 'x') + R"("}]})";
  const json failed = host_.invoke("write_session", {{"state", big}});
  EXPECT_EQ(failed["ok"], false);
  EXPECT_NE(failed.value("error", "").find("No space left on device (os error 28)"), std::string::npos) << failed;
  EXPECT_EQ(names_in(store), names);
  EXPECT_EQ(host_.invoke("read_session", json::object()), (json{{"ok", true}, {"value", R"({"tabs":[]})"}}));

  // The room the failed write took is there again for the next one.
  const json req = {{"id", nullptr}, {"name", "Local"}, {"kind", "sqlite"},    {"host", ""},
                    {"database", ""}, {"username", ""}, {"password", ""}, {"filePath", "/data/app.db"}};
  EXPECT_EQ(host_.invoke("save_connection", {{"req", req}})["ok"], true);
}

}  // namespace
