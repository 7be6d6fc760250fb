/*
 * Starts a Python server as a child process, reads one JSON line with its ports and CA from its
 * output, then talks to it over a loopback control connection. The other operations go through
 * call, which writes one JSON line and blocks for one line in answer.
 */
#include "tests/support/standin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace sqlserver_test {
namespace {

std::string read_line(int fd, std::string& pending) {
  for (;;) {
    // A read can bring part of a line or more than one; what follows the newline stays in
    // `pending` for the next call.
    if (auto nl = pending.find('\n'); nl != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) throw std::runtime_error("stand-in closed its output");
    pending.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

StandIn& StandIn::shared() {
  static StandIn instance;
  return instance;
}

StandIn::StandIn() {
  ::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  const std::string server = std::string(OSTRAFEL_SOURCE_DIR) + "/tests/tds_server/server.py";
  pid_ = ::fork();
  // If python3 cannot be started, the child's exit closes its end of the output pipe, and
  // read_line in the parent throws instead of waiting.
  if (pid_ == 0) {
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    ::execlp("python3", "python3", server.c_str(), "--port", "0", "--exit-on-stdin-close", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // Kept open for the life of the object, because the child exits when its stdin closes.
  stdin_fd_ = in_pipe[1];
  std::string buffered;
  const json hello = json::parse(read_line(out_pipe[0], buffered));
  ::close(out_pipe[0]);
  port_ = hello.at("port").get<std::uint16_t>();
  control_port_ = hello.at("control").get<std::uint16_t>();
  ca_ = hello.at("ca").get<std::string>();

  control_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(control_port_);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(control_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("cannot reach the stand-in's control socket");
  }
}

StandIn::~StandIn() {
  if (control_fd_ >= 0) ::close(control_fd_);
  // This must come before waitpid, which would otherwise wait for a child that has no reason to
  // exit.
  if (stdin_fd_ >= 0) ::close(stdin_fd_);  // --exit-on-stdin-close
  if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
}

json StandIn::call(const json& request) {
  const std::string line = request.dump() + "\n";
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t n = ::write(control_fd_, line.data() + at, line.size() - at);
    if (n <= 0) throw std::runtime_error("stand-in control socket closed");
    at += static_cast<std::size_t>(n);
  }
  json answer = json::parse(read_line(control_fd_, pending_));
  // An answer without an "ok" member counts as refused.
  if (!answer.value("ok", false)) throw std::runtime_error("stand-in refused: " + answer.dump());
  return answer;
}

void StandIn::scenario(const json& scenario) {
  call({{"op", "scenario"}, {"scenario", scenario}});
  call({{"op", "clear"}});
}

json StandIn::log(const json& wait) {
  json request = {{"op", "log"}};
  // An empty `wait` is left out of the request altogether.
  if (!wait.empty()) request["wait"] = wait;
  return call(request);
}

json StandIn::violations() { return call({{"op", "violations"}}).at("violations"); }

}  // namespace sqlserver_test
