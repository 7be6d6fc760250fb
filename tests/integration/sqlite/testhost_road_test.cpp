// The whole road through the loopback test host, as the page travels it:
// save a SQLite profile, open it, run a query and read the rows, all as HTTP
// calls to /invoke on the real test host process.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The test host built next to this suite: <build>/tools/testhost/.
fs::path testhost_path() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "testhost" / "ostrafel-testhost";
}

class TestHostRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrafel-road.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    const fs::path host = testhost_path();
    ASSERT_TRUE(fs::exists(host)) << host;

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/ostrafel-test-bus",
                                         "HOME=" + root_.string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = host.string();
    char* argv[] = {program.data(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const json hello = json::parse(line, nullptr, false);
    ASSERT_TRUE(hello.is_object()) << line;
    port_ = hello.at("port").get<int>();
    token_ = hello.at("token").get<std::string>();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // POST /invoke; the reply envelope.
  json invoke(const std::string& cmd, const json& args) {
    const std::string body = json{{"cmd", cmd}, {"args", args}}.dump();
    const std::string request = "POST /invoke HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                                "\r\nX-Ostrafel-Token: " + token_ +
                                "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string response;
    char buf[4096];
    ssize_t n;
    std::size_t want = std::string::npos;  // the whole response's length, once its header is in
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
      response.append(buf, static_cast<std::size_t>(n));
      const std::size_t head_end = response.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        std::string head = response.substr(0, head_end);
        for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::size_t at = head.find("content-length:");
        if (at != std::string::npos) want = head_end + 4 + std::stoul(head.substr(at + 15));
      }
      if (want != std::string::npos && response.size() >= want) break;
    }
    ::close(fd);
    const std::size_t head_end = response.find("\r\n\r\n");
    EXPECT_NE(head_end, std::string::npos) << response;
    EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response.substr(0, 80);
    return json::parse(response.substr(head_end + 4), nullptr, false);
  }

  fs::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

}  // namespace

TEST_F(TestHostRoad, SaveOpenRunGetRows) {
  const std::string file = (root_ / "road.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE fruit (id INTEGER PRIMARY KEY, name TEXT, price REAL);"
                         "INSERT INTO fruit VALUES (1, 'apple', 0.5), (2, 'pear', 0.75);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const json saved = invoke("save_connection", {{"req",
                                                 {{"name", "Fruit"}, {"kind", "sqlite"}, {"host", ""},
                                                  {"database", ""}, {"username", ""}, {"password", ""},
                                                  {"filePath", file}}}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  const std::string id = saved["value"]["id"];

  const json opened = invoke("open_connection", {{"id", id}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  ASSERT_EQ(opened["value"].size(), 1u);
  EXPECT_EQ(opened["value"][0]["name"], "fruit");
  EXPECT_EQ(opened["value"][0]["columns"].size(), 3u);

  const json ran = invoke("execute_query", {{"id", id}, {"sql", "SELECT id, name, price FROM fruit ORDER BY id"}});
  ASSERT_EQ(ran.value("ok", false), true) << ran.dump();
  const json& set = ran["value"]["results"][0];
  EXPECT_EQ(set["columns"], json::parse(R"(["id","name","price"])"));
  EXPECT_EQ(set["rows"], json::parse(R"([[1,"apple",0.5],[2,"pear",0.75]])"));
  EXPECT_TRUE(ran["value"]["error"].is_null());

  const json failed = invoke("execute_query", {{"id", id}, {"sql", "SELECT * FROM vegetables"}});
  EXPECT_EQ(failed, json::parse(R"({"ok":false,"error":"query failed: error returned from database: (code: 1) no such table: vegetables"})"));
}
