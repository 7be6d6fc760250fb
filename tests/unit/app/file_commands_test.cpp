// read_text_file, write_text_file and list_dir on real files.

#include "bridge_fixture.hpp"
#include "tests/support/temp_home.hpp"

#include <fmt/format.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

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
  // A link to no file, relative: the file it names is made, and the link stays.
  fs::create_symlink("made-by-save.sql", p("dangling.sql"));
  EXPECT_TRUE(write(p("dangling.sql"), "made")["ok"].get<bool>());
  EXPECT_TRUE(fs::is_symlink(p("dangling.sql")));
  EXPECT_EQ(get(p("made-by-save.sql")), "made");

  // A missing parent folder fails and creates nothing.
  EXPECT_EQ(write(p("nope/c.sql"), "x"),
            (nlohmann::json{{"ok", false}, {"error", "Could not write file: No such file or directory (os error 2)"}}));
  EXPECT_FALSE(fs::exists(p("nope")));
  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".ostrafel-"), std::string::npos) << e.path();
  }
}

TEST_F(FileCommands, ReadsOnlyRegularFilesUpTo64MiBWithoutBlocking) {
  const nlohmann::json not_regular = {{"ok", false}, {"error", "Could not read file: not a regular file"}};
  const nlohmann::json too_large = {{"ok", false}, {"error", "Could not read file: the file is larger than 64 MiB"}};
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);  // no writer: opening it would wait for ever
  // Sparse: their size is what counts, before anything is read.
  auto sparse = [&](const std::string& name, off_t size) {
    put(p(name), "");
    EXPECT_EQ(::truncate(p(name).c_str(), size), 0);
  };
  sparse("65mib", off_t{65} << 20);
  sparse("2gib", off_t{2} << 30);
  sparse("64mib+1", (off_t{64} << 20) + 1);
  fs::create_symlink(p("fifo"), p("link-to-fifo"));

  const std::pair<std::string, nlohmann::json> cases[] = {
      {p("fifo"), not_regular},     {p("link-to-fifo"), not_regular}, {"/dev/zero", not_regular},
      {"/dev/null", not_regular},   {p("65mib"), too_large},          {p("2gib"), too_large},
      {p("64mib+1"), too_large},
  };
  for (const auto& [path, reply] : cases) EXPECT_EQ(read(path), reply) << path;
  // Twenty such reads at once, more than the blocking threads: the other
  // commands still answer.
  std::vector<std::future<nlohmann::json>> reads;
  for (int i = 0; i < 20; ++i) {
    reads.push_back(send(nlohmann::json{{"cmd", "read_text_file"}, {"args", {{"path", i % 2 ? p("fifo") : "/dev/zero"}}}}.dump()));
  }
  EXPECT_TRUE(call("list_dir", {{"path", dir.string()}})["ok"].get<bool>());
  EXPECT_TRUE(write(p("after.sql"), "x")["ok"].get<bool>());
  for (auto& r : reads) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(r.get(), not_regular);
  }
}

TEST_F(FileCommands, SpecialFilesAreRefusedAndModesAndLinksKept) {
  // A FIFO nobody reads, a device, a socket: refused before anything waits,
  // neither written nor replaced by a regular file.
  const nlohmann::json not_regular = {{"ok", false}, {"error", "Could not write file: not a regular file"}};
  ASSERT_EQ(::mkfifo(p("fifo").c_str(), 0600), 0);
  fs::create_symlink(p("fifo"), p("link-to-fifo"));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", p("socket").c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  struct Case {
    std::string path;
    bool (*kind)(mode_t);
  };
  const Case specials[] = {
      {p("fifo"), [](mode_t m) { return S_ISFIFO(m); }},
      {p("link-to-fifo"), [](mode_t m) { return S_ISFIFO(m); }},
      {"/dev/null", [](mode_t m) { return S_ISCHR(m); }},
      {p("socket"), [](mode_t m) { return S_ISSOCK(m); }},
  };
  struct stat st {};
  for (const auto& c : specials) {
    EXPECT_EQ(write(c.path, "never"), not_regular) << c.path;
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0);
    EXPECT_TRUE(c.kind(st.st_mode)) << c.path;
  }
  ::close(listener);

  // The whole mode stays, set-id and sticky bits included.
  for (const mode_t mode : {04755, 02750, 06711, 01644, 0600}) {
    put(p("tool"), "old");
    ASSERT_EQ(::chmod(p("tool").c_str(), mode), 0);
    EXPECT_TRUE(write(p("tool"), "new")["ok"].get<bool>());
    ASSERT_EQ(::stat(p("tool").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(get(p("tool")), "new");
  }

  // A file with other hard links is written in place: every name sees the text.
  put(p("one.sql"), "old");
  ASSERT_EQ(::link(p("one.sql").c_str(), p("two.sql").c_str()), 0);
  ASSERT_EQ(::chmod(p("one.sql").c_str(), 04750), 0);
  EXPECT_TRUE(write(p("one.sql"), "new")["ok"].get<bool>());
  EXPECT_EQ(get(p("two.sql")), "new");
  ASSERT_EQ(::stat(p("two.sql").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_mode & 07777, 04750u);

  // The owner of a file we may write stays its owner.
  put(p("theirs.sql"), "old");
  ASSERT_EQ(::chown(p("theirs.sql").c_str(), 65534, 65534), ::geteuid() == 0 ? 0 : -1);
  ::stat(p("theirs.sql").c_str(), &st);
  const uid_t owner = st.st_uid;
  EXPECT_TRUE(write(p("theirs.sql"), "new")["ok"].get<bool>());
  ::stat(p("theirs.sql").c_str(), &st);
  EXPECT_EQ(st.st_uid, owner);
  EXPECT_EQ(get(p("theirs.sql")), "new");

  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".ostrafel-"), std::string::npos) << e.path();
  }
}

TEST_F(FileCommands, AWriteThatFailsMidwayLeavesTheOldContent) {
  // Files may not grow past 4 KiB in this process: the write fails part way,
  // through a temporary file and in place (a file with another hard link).
  struct Case {
    const char* name;
    bool hard_linked;
  };
  for (const Case& c : {Case{"replaced.sql", false}, Case{"linked.sql", true}}) {
    SCOPED_TRACE(c.name);
    put(p(c.name), "precious");
    if (c.hard_linked) ASSERT_EQ(::link(p(c.name).c_str(), p("other-name.sql").c_str()), 0);
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = {4096, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto reply = write(p(c.name), std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", "Could not write file: File too large (os error 27)"}}));
    EXPECT_EQ(get(p(c.name)), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), c.hard_linked ? 2 : 1);
    fs::remove(p(c.name));
    fs::remove(p("other-name.sql"));
  }
}

TEST_F(FileCommands, ListsEntriesWithLinksAsFilesAndOddNamesRepairedWithoutAPath) {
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
        // Shown repaired, with no path: one made of the shown name would name another file.
        {"bad\xEF\xBF\xBDname", {"", false}},
    };
    EXPECT_EQ(got, want) << base;
  }

  fs::create_directory(p("empty"));
  EXPECT_EQ(call("list_dir", {{"path", p("empty")}}), (nlohmann::json{{"ok", true}, {"value", nlohmann::json::array()}}));
  EXPECT_EQ(call("list_dir", {{"path", p("q.sql")}}),
            (nlohmann::json{{"ok", false}, {"error", "Could not read folder: Not a directory (os error 20)"}}));
}

// Names as the system gives them, bytes that are not UTF-8 included: each
// reaches the page escaped, its path the folder's and its name; one that is
// not UTF-8 is shown repaired, and has no path.
TEST_F(FileCommands, ListsNamesOfEveryKindAsTheyRead) {
  const std::string folder = p("f\xC3\xA9o \"x\"");
  fs::create_directory(folder);
  struct Case {
    std::string on_disk;
    std::string read;
    bool utf8 = true;
  };
  const Case cases[] = {
      {"say \"hi\".sql", "say \"hi\".sql"},
      {"back\\slash\\", "back\\slash\\"},
      {"ctl\x01\x1f\t\n\r\x7f", "ctl\x01\x1f\t\n\r\x7f"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80.sql", "caf\xC3\xA9 \xF0\x9F\x98\x80.sql"},
      {"cut\xC3", "cut\xEF\xBF\xBD", false},
      {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong", false},
      {"\xED\xA0\x80surrogate", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDsurrogate", false},
      {"\xE2\x80\xA8sep", "\xE2\x80\xA8sep"},
  };
  for (const auto& c : cases) put(folder + "/" + c.on_disk, "");
  fs::create_directory(folder + "/dir \"x\"\\");

  const auto reply = call("list_dir", {{"path", folder}});
  ASSERT_TRUE(reply["ok"].get<bool>()) << reply;
  const std::string pre = folder + "/";
  std::map<std::string, std::pair<std::string, bool>> want = {{"dir \"x\"\\", {pre + "dir \"x\"\\", true}}};
  for (const auto& c : cases) want[c.read] = {c.utf8 ? pre + c.read : "", false};
  std::map<std::string, std::pair<std::string, bool>> got;
  for (const auto& e : reply["value"]) got[e["name"]] = {e["path"], e["isDir"]};
  EXPECT_EQ(got, want);

  EXPECT_EQ(call("list_dir", {{"path", p("missing")}}),
            (nlohmann::json{{"ok", false}, {"error", "Could not read folder: No such file or directory (os error 2)"}}));
  EXPECT_EQ(call("list_dir", {{"path", std::string("a\0b", 3)}}),
            (nlohmann::json{{"ok", false}, {"error", "Could not read folder: path contains a NUL character"}}));
}

namespace {

std::string umask_in_status() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Umask:")) return line;
  }
  return {};
}

}  // namespace

TEST_F(FileCommands, SavesToFifosHoldNoThreadAndTheOtherCommandsAnswer) {
  // As many saves as the pool has threads and more, each to a FIFO that no
  // one reads: each is refused, and a command after them is answered.
  ostrafel::testing::TempHome home;
  ASSERT_NO_FATAL_FAILURE(home.create("ostrafel-fifo-saves", ostrafel::testing::TempHome::Bus::nowhere));
  std::vector<std::future<nlohmann::json>> saves;
  for (int i = 0; i < 16; ++i) {
    const std::string fifo = p("fifo-" + std::to_string(i));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    saves.push_back(send(nlohmann::json{{"cmd", "write_text_file"}, {"args", {{"path", fifo}, {"content", "x"}}}}.dump()));
  }
  EXPECT_EQ(call("list_connections", nlohmann::json::object()), (nlohmann::json{{"ok", true}, {"value", nlohmann::json::array()}}));
  for (auto& save : saves) {
    ASSERT_EQ(save.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(save.get(), (nlohmann::json{{"ok", false}, {"error", "Could not write file: not a regular file"}}));
  }
}

TEST_F(FileCommands, ConcurrentSavesOfNewFilesKeepTheUmask) {
  // Every new file gets 0666 less the umask, however many are saved at once,
  // and the process's umask is what it was. On a memory file system where
  // there is one: the saves' syncs are not what is tested.
  std::string folder = fs::exists("/dev/shm") ? "/dev/shm/ostrafel-umask-XXXXXX" : p("umask-XXXXXX");
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const mode_t before = ::umask(022);
  const std::string status_before = umask_in_status();
  ASSERT_EQ(status_before, "Umask:\t0022");
  constexpr int kAtOnce = 16, kRounds = 300;
  int wrong_modes = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::future<nlohmann::json>> saves;
    std::vector<std::string> paths;
    for (int i = 0; i < kAtOnce; ++i) {
      paths.push_back(fmt::format("{}/r{}-{}.sql", folder, round, i));
      saves.push_back(send(nlohmann::json{{"cmd", "write_text_file"}, {"args", {{"path", paths.back()}, {"content", "x"}}}}.dump()));
    }
    for (auto& save : saves) {
      ASSERT_EQ(save.wait_for(std::chrono::seconds(30)), std::future_status::ready);
      ASSERT_EQ(save.get()["ok"], true);
    }
    for (const auto& path : paths) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      if ((st.st_mode & 07777) != 0644) ++wrong_modes;
      ::unlink(path.c_str());
    }
  }
  EXPECT_EQ(wrong_modes, 0);
  EXPECT_EQ(umask_in_status(), status_before);
  ::umask(before);
  fs::remove_all(folder);
}

TEST_F(FileCommands, NamesThatAreNotUtf8AreListedAsUnopenableAndNothingElseIsTouched) {
  // A name that is not UTF-8, shown with U+FFFD in its place, beside a file
  // whose name is exactly what it is shown as; and such a name alone.
  const std::string bad_reason = "its name is not valid UTF-8, and this program opens only UTF-8 names";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name on disk, content
  };
  const Case cases[] = {
      {"beside its look-alike", {{"a\xFF.sql", "bytes name"}, {"a\xEF\xBF\xBD.sql", "replacement name"}}},
      {"alone", {{"b\xFF.sql", "alone"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = dir / c.what;
    fs::create_directory(folder);
    for (const auto& [name, content] : c.files) put((folder / name).string(), content);
    const auto listed = call("list_dir", {{"path", folder.string()}});
    ASSERT_EQ(listed["ok"], true) << listed;
    ASSERT_EQ(listed["value"].size(), c.files.size());
    for (const auto& entry : listed["value"]) {
      const std::string path = entry["path"];
      if (entry.contains("unopenable")) {
        EXPECT_EQ(entry["unopenable"], bad_reason);
        EXPECT_EQ(path, "");
        EXPECT_EQ(entry["name"], entry["name"].get<std::string>().substr(0, 1) + "\xEF\xBF\xBD.sql");
        EXPECT_EQ(read(path)["ok"], false);
        EXPECT_EQ(write(path, "saved")["ok"], false);
      } else {
        // Its own file, read and saved.
        const auto it = std::find_if(c.files.begin(), c.files.end(),
                                     [&](const auto& f) { return (folder / f.first).string() == path; });
        ASSERT_NE(it, c.files.end()) << path;
        EXPECT_EQ(read(path), (nlohmann::json{{"ok", true}, {"value", it->second}}));
      }
    }
    // Every file still there with its own content, and nothing new.
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      ++count;
      const auto it = std::find_if(c.files.begin(), c.files.end(),
                                   [&](const auto& f) { return f.first == e.path().filename().string(); });
      ASSERT_NE(it, c.files.end()) << e.path();
      EXPECT_EQ(get(e.path().string()), it->second);
    }
    EXPECT_EQ(count, c.files.size());
  }
}
