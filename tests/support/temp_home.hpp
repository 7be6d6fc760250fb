#pragma once
// Environment changes that a test puts back, and a fresh temporary folder for
// one test with XDG_CONFIG_HOME pointing into it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ostrafel::testing {

// Sets or unsets environment variables; restore() (or the end of its life)
// puts back what they were, last change first. Only while no other thread
// reads the environment (libpq and Connector/C read it while connecting).
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { restore(); }

  void set(const std::string& name, std::optional<std::string> value) {
    save(name);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // Keeps the variable's value to put back, without changing it now.
  void save(const std::string& name) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }

  void restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    saved_.clear();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A fresh folder under the temporary folder, with XDG_CONFIG_HOME at its
// "config". Unless the test keeps the session bus (the keyring tests, on the
// bus of scripts/test-env), the bus points nowhere, so that nothing can reach
// a real keyring. remove() puts the environment back and deletes the folder.
class TempHome {
 public:
  enum class Bus { keep, nowhere };

  TempHome() = default;
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() { remove(); }

  // `prefix` names the folder; `also_saved`: variables the test may change
  // itself, put back by remove() too. Use with ASSERT_NO_FATAL_FAILURE.
  void create(const std::string& prefix, Bus bus, const std::vector<std::string>& also_saved = {}) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const auto& name : also_saved) env_.save(name);
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
    if (bus == Bus::nowhere) env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ostrafel-test-bus");
  }

  void remove() {
    env_.restore();
    if (root_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root_.clear();
  }

  const std::filesystem::path& root() const { return root_; }

 private:
  ScopedEnv env_;
  std::filesystem::path root_;
};

}  // namespace ostrafel::testing
