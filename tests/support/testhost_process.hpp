#pragma once
// The loopback test host as a child process, for tests that travel the
// page's road: started with an environment of the test's choosing, it prints
// its port and token; `invoke` is one POST /invoke and its reply envelope.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrafel::testing {

// How the test host process is started beyond its environment.
struct TestHostLaunch {
  // Runs as this user (and its own group), which needs root. That user runs
  // a copy of the host in a folder of its own that anyone may enter, since
  // the build folder may lie where only its owner can (a 0700 home or
  // temporary folder).
  std::optional<uid_t> user;
  int stderr_fd = -1;         // its standard error, when not the suite's own
  std::optional<rlim_t> max_files;  // its limit of open descriptors, when lower than the suite's
};

class TestHostProcess {
 public:
  using Launch = TestHostLaunch;

  TestHostProcess() = default;
  TestHostProcess(const TestHostProcess&) = delete;
  TestHostProcess& operator=(const TestHostProcess&) = delete;
  ~TestHostProcess() { stop(); }

  // The test host built next to the running suite: <build>/tools/testhost/.
  static std::filesystem::path path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "testhost" /
           "ostrafel-testhost";
  }

  // Starts the host with exactly `env` as its environment. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void start(std::vector<std::string> env, Launch launch = {}) {
    std::filesystem::path host = path();
    ASSERT_TRUE(std::filesystem::exists(host)) << host;
    if (launch.user) ASSERT_NO_FATAL_FAILURE(copy_for_another_user(host));
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = host.string();
    char* argv[] = {program.data(), nullptr};
    // What the child says instead of its first line when it cannot become
    // the user or run the host, then the error number.
    const std::string as_user = launch.user ? " as user " + std::to_string(*launch.user) : "";
    const std::string cannot_switch = "cannot switch to the user" + as_user + ", errno ";
    const std::string cannot_run = "cannot run " + program + as_user + ", errno ";
    const std::string cannot_limit = "cannot limit the open files, errno ";
    // Only async-signal-safe calls between fork and exec.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      if (launch.stderr_fd >= 0) ::dup2(launch.stderr_fd, STDERR_FILENO);
      if (launch.max_files) {
        const rlimit limit{*launch.max_files, *launch.max_files};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) say_and_exit(cannot_limit, errno, 126);
      }
      if (launch.user) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(*launch.user) != 0 || ::setuid(*launch.user) != 0) {
          say_and_exit(cannot_switch, errno, 126);
        }
      }
      ::execve(program.c_str(), argv, envp.data());
      say_and_exit(cannot_run, errno, 127);
    }
    ::close(out[1]);
    if (pid_ < 0) ::close(out[0]);
    ASSERT_GT(pid_, 0);

    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    const nlohmann::json hello = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(hello.is_object()) << line;
    port_ = hello.at("port").get<int>();
    token_ = hello.at("token").get<std::string>();
  }

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

  // Ends the host at once, as a crash would.
  void kill_now() { end_with(SIGKILL); }

  void stop() {
    end_with(SIGTERM);
    if (!copy_dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(copy_dir_, ec);
      copy_dir_.clear();
    }
  }

  // POST /invoke; the reply envelope (a discarded value when the exchange failed).
  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args) {
    return finish_invoke(begin_invoke(cmd, args));
  }

  // The two halves of invoke: the request sent (the socket returned), and
  // its reply read (the socket closed).
  int begin_invoke(const std::string& cmd, const nlohmann::json& args) {
    const std::string body = nlohmann::json{{"cmd", cmd}, {"args", args}}.dump();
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
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(sent, request.size());
    return fd;
  }

  nlohmann::json finish_invoke(int fd) {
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
    if (head_end == std::string::npos) return nlohmann::json(nlohmann::json::value_t::discarded);
    EXPECT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response.substr(0, 80);
    return nlohmann::json::parse(response.substr(head_end + 4), nullptr, false);
  }

 private:
  // A copy of the host, readable and runnable by all, in a new folder of the
  // temporary folder that all may enter; the test fails and says so when
  // that folder itself lies where other users cannot reach.
  // Use with ASSERT_NO_FATAL_FAILURE.
  void copy_for_another_user(std::filesystem::path& host) {
    namespace fs = std::filesystem;
    const fs::path temp = fs::temp_directory_path();
    for (fs::path at = temp;; at = at.parent_path()) {
      struct stat st {};
      ASSERT_EQ(::stat(at.c_str(), &st), 0) << at;
      ASSERT_NE(st.st_mode & S_IXOTH, 0u) << "other users cannot enter " << at
                                          << ", so the test host cannot run as another user from there: "
                                          << "set TMPDIR to a folder they can reach";
      if (at == at.parent_path()) break;
    }
    if (copy_dir_.empty()) {
      std::string pattern = (temp / "ostrafel-testhost.XXXXXX").string();
      ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "mkdtemp in " << temp << ": errno " << errno;
      copy_dir_ = pattern;
      ASSERT_EQ(::chmod(copy_dir_.c_str(), 0755), 0);
    }
    const fs::path copy = copy_dir_ / host.filename();
    std::error_code ec;
    fs::copy_file(host, copy, fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "copying " << host << " to " << copy << ": " << ec.message();
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    host = copy;
  }

  // Writes `text`, the number and a line end to standard output, then ends
  // the child: only async-signal-safe calls.
  [[noreturn]] static void say_and_exit(const std::string& text, int number, int status) {
    char digits[16];
    int n = 0;
    unsigned value = static_cast<unsigned>(number);
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 15);
    ssize_t ignored = ::write(STDOUT_FILENO, text.data(), text.size());
    while (n > 0) ignored = ::write(STDOUT_FILENO, &digits[--n], 1);
    ignored = ::write(STDOUT_FILENO, "\n", 1);
    (void)ignored;
    ::_exit(status);
  }

  void end_with(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::filesystem::path copy_dir_;  // the copy of the host for another user, when there is one
  int port_ = 0;
  std::string token_;
};

// A test host process of the test's own over a temporary folder (its
// XDG_CONFIG_HOME and HOME), both gone after the test.
class TestHostFixture : public ::testing::Test {
 protected:
  // Makes the folder, named from `prefix`, and starts the host with its
  // folders, a plain PATH and `env`.
  void start_host(const std::string& prefix, std::vector<std::string> env) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    env.push_back("XDG_CONFIG_HOME=" + (root_ / "config").string());
    env.push_back("HOME=" + root_.string());
    env.push_back("PATH=/usr/bin:/bin");
    ASSERT_NO_FATAL_FAILURE(host_.start(std::move(env)));
  }

  void TearDown() override {
    host_.stop();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  nlohmann::json invoke(const std::string& cmd, const nlohmann::json& args) { return host_.invoke(cmd, args); }

  std::filesystem::path root_;
  TestHostProcess host_;
};

}  // namespace ostrafel::testing
