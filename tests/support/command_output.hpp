#pragma once
// The standard output of a shell command a test runs (a helper script that
// starts or restarts a server); throws when it cannot run or fails.

#include <cstdio>
#include <stdexcept>
#include <string>

namespace ostrafel::testing {

inline std::string command_output(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

}  // namespace ostrafel::testing
