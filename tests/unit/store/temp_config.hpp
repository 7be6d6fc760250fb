#pragma once
// A fixture whose store folder is a fresh temporary folder: XDG_CONFIG_HOME
// points into it for the test's length. Unless a test keeps the session bus
// (the keyring tests, on the bus of scripts/test-env), the bus points nowhere,
// so that nothing can reach a real keyring (removals ignore the failure).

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
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrafel-store.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    if (!keep_session_bus_) ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrafel-test-bus", 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path root() const { return root_; }
  std::filesystem::path folder() const { return root_ / "config" / "ostrafel"; }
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
  static constexpr const char* kVariables[] = {"XDG_CONFIG_HOME", "HOME", "DBUS_SESSION_BUS_ADDRESS"};
  std::filesystem::path root_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace ostrafel::store::testing
