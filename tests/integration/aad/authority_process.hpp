#pragma once
// Runs tests/aad_authority/fake_authority.py for a test suite and talks to
// its control endpoints.

#include <curl/curl.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ostrafel::testing {

struct HttpResult {
  long status = 0;
  std::string body;
};

inline HttpResult http(const std::string& url, const std::string* post_body = nullptr, bool follow = false) {
  HttpResult result;
  CURL* h = curl_easy_init();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (follow) curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  if (post_body) curl_easy_setopt(h, CURLOPT_POSTFIELDS, post_body->c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(d, s * n);
    return s * n;
  });
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &result.body);
  if (curl_easy_perform(h) == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(h);
  return result;
}

class AuthorityProcess {
 public:
  // `cert`: a PEM file with certificate and key; then an HTTPS port is served too.
  explicit AuthorityProcess(const std::string& cert = "") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string script = std::string(OSTRAFEL_SOURCE_DIR) + "/tests/aad_authority/fake_authority.py";
    std::vector<std::string> args = {"python3", script};
    if (!cert.empty()) args.insert(args.end(), {"--cert", cert});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start the fake authority");
    stdin_ = in[1];
    FILE* lines = fdopen(out[0], "r");
    char line[128];
    for (int i = 0; i < (cert.empty() ? 1 : 2) && fgets(line, sizeof line, lines); ++i) {
      int port = 0;
      if (std::sscanf(line, "PORT %d", &port) == 1) port_ = port;
      if (std::sscanf(line, "TLS_PORT %d", &port) == 1) tls_port_ = port;
    }
    fclose(lines);
    if (port_ == 0) throw std::runtime_error("the fake authority printed no port");
  }
  ~AuthorityProcess() {
    ::close(stdin_);  // it ends when its standard input closes
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  AuthorityProcess(const AuthorityProcess&) = delete;
  AuthorityProcess& operator=(const AuthorityProcess&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string tls_base() const { return "https://127.0.0.1:" + std::to_string(tls_port_); }
  int port() const { return port_; }

  void reset() const {
    const std::string none;
    http(base() + "/_reset", &none);
  }
  void knobs(const nlohmann::json& values) const {
    const std::string body = values.dump();
    http(base() + "/_control", &body);
  }
  nlohmann::json log() const { return nlohmann::json::parse(http(base() + "/_log").body); }

 private:
  pid_t pid_ = 0;
  int stdin_ = -1;
  int port_ = 0;
  int tls_port_ = 0;
};

}  // namespace ostrafel::testing
