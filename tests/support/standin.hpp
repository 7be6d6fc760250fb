#pragma once
// The SQL Server stand-in (tests/tds_server) as a child process, with its
// control socket: one process for the whole test program, a scenario per
// test.

#include <nlohmann/json.hpp>

#include <string>

namespace sqlserver_test {

using nlohmann::json;

class StandIn {
 public:
  // Started on first use; stopped when the program ends (its stdin closes).
  static StandIn& shared();

  std::uint16_t port() const { return port_; }
  const std::string& ca() const { return ca_; }

  json call(const json& request);
  // Sets the scenario for connections that start from now on, and forgets
  // the log of earlier ones.
  void scenario(const json& scenario);
  // The log; `wait` as the control protocol has it ({"logins": 1, ...}).
  json log(const json& wait = json::object());
  json violations();

  ~StandIn();

 private:
  StandIn();
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
  std::string ca_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int control_fd_ = -1;
  std::string pending_;  // control bytes read past the last line
};

}  // namespace sqlserver_test
