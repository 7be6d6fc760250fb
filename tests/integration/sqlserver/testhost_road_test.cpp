// The whole road of a SQL Server profile through the loopback test host, as
// the page travels it: save (the password into the test keyring), open with
// the schema listing, run GO batches, and a failing batch beside its
// results, all as HTTP calls to /invoke on the real test host process.

#include "fixture.hpp"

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

namespace sqlserver_test {
namespace {

namespace fs = std::filesystem;

// The test host built next to this suite: <build>/tools/testhost/.
fs::path testhost_path() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "testhost" / "ostrafel-testhost";
}

class SqlServerTestHostRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrafel-mssql-road.XXXXXX").string();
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
    // The test keyring's bus, and the stand-in's CA as the system's roots.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(bus, nullptr) << "needs the environment of `scripts/test-env start DIR`";
    std::vector<std::string> env_text = {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
                                         std::string("DBUS_SESSION_BUS_ADDRESS=") + bus,
                                         "SSL_CERT_FILE=" + standin().ca(), "HOME=" + root_.string(),
                                         "PATH=/usr/bin:/bin"};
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

TEST_F(SqlServerTestHostRoad, SaveOpenRunGoBatches) {
  json sc = kAcceptSa;
  sc["schema"] = {{{"schema", "dbo"}, {"table", "fruit"}, {"columns", {{{"name", "id"}, {"type", "int"}}}}}};
  standin().scenario(sc);

  const json saved = invoke("save_connection", {{"req",
                                                 {{"name", "Stand-in"}, {"kind", "sqlserver"}, {"host", "localhost"},
                                                  {"port", standin().port()}, {"database", ""}, {"username", "sa"},
                                                  {"password", "pw"}, {"encrypt", true}}}});
  ASSERT_EQ(saved.value("ok", false), true) << saved.dump();
  const std::string id = saved["value"]["id"];

  const json opened = invoke("open_connection", {{"id", id}});
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  EXPECT_EQ(opened["value"], json::parse(R"([{"schema":"dbo","name":"fruit",
      "columns":[{"name":"id","data_type":"int","nullable":true}]}])"));

  const json ran = invoke("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a\nGO 2\nPRINT 'done'"}});
  ASSERT_EQ(ran.value("ok", false), true) << ran.dump();
  const json& results = ran["value"]["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["rows"], json::parse("[[1]]"));
  EXPECT_EQ(results[1]["messages"], json::parse(R"j(["(1 row affected)"])j"));
  EXPECT_EQ(results[2]["messages"], json::parse(R"(["done"])"));
  EXPECT_TRUE(ran["value"]["error"].is_null());

  const json failed = invoke("execute_query", {{"id", id}, {"sql", "SELECT 1 AS a\nGO\nTHROW 50001, 'boom', 1"}});
  ASSERT_EQ(failed.value("ok", false), true) << failed.dump();
  EXPECT_EQ(failed["value"]["results"].size(), 1u);
  EXPECT_EQ(failed["value"]["error"],
            "Batch 2 of 2 failed: query failed: Token error: 'boom' on server standin executing  on line 1 "
            "(code: 50001, state: 1, class: 16)");

  EXPECT_EQ(invoke("delete_connection", {{"id", id}}).value("ok", false), true);
  expect_no_violations();
}

}  // namespace
}  // namespace sqlserver_test
