#pragma once
// A fixture whose store folder is a fresh temporary folder: XDG_CONFIG_HOME
// points into it for the test's length. Unless a test keeps the session bus
// (the keyring tests, on the bus of scripts/test-env), the bus points nowhere,
// so that nothing can reach a real keyring (removals ignore the failure).

#include "tests/support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrafel::store::testing {

class TempConfig : public ::testing::Test {
 protected:
  explicit TempConfig(bool keep_session_bus = false) : keep_session_bus_(keep_session_bus) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(home_.create("ostrafel-store", keep_session_bus_ ? ostrafel::testing::TempHome::Bus::keep
                                                                             : ostrafel::testing::TempHome::Bus::nowhere,
                                         {"HOME", "DBUS_SESSION_BUS_ADDRESS"}));
  }
  void TearDown() override { home_.remove(); }

  std::filesystem::path root() const { return home_.root(); }
  std::filesystem::path folder() const { return root() / "config" / "ostrafel"; }
  std::filesystem::path file(const std::string& name) const { return folder() / name; }

  void put(const std::string& name, const std::string& text) const {
    std::filesystem::create_directories(folder());
    std::ofstream(file(name), std::ios::binary) << text;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

 private:
  bool keep_session_bus_;
  ostrafel::testing::TempHome home_;
};

}  // namespace ostrafel::store::testing
