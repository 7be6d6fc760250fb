// The browser start, with a stand-in for xdg-open that reports what it got.
#include "src/platform/browser_launch.hpp"
#include "tests/support/wait_until.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ostrafel::platform {
namespace {

namespace fs = std::filesystem;
using ostrafel::testing::wait_until;

// Reads to the end of the stream instead of asking for a size, as files under /proc report a size
// of 0. A file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Children of this process that have ended but were not reaped.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string stat = read_file(entry.path() / "stat");
    // The command name stands in parentheses and may itself contain spaces or a closing one, so
    // the last one is searched for. From "12 (a) b) Z 7" this leaves "Z 7", the state and the
    // parent. Entries without a readable stat have no parenthesis and are skipped.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == getpid()) ++zombies;
  }
  return zombies;
}

TEST(BrowserLaunch, WholeUrlAsOneArgumentNothingInheritedChildReaped) {
  const fs::path dir = fs::temp_directory_path() / ("ostrafel-browser-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path out = dir / "out";
  // A descriptor opened without close-on-exec, as a listener might be.
  const int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
  // Descriptors 0 to 2 are expected to be /dev/null in the child, so a leak could only be told
  // apart from 3 upwards.
  ASSERT_GE(leaky, 3);
  const fs::path program = dir / "fake-xdg-open";
  {
    // The block closes the script before it is started, because Linux refuses to execute a file
    // that is open for writing.
    std::ofstream script(program);
    // Inside $(...) the shell's $$ is still the script's own process, so readlink reports the
    // script's descriptors. The final mv makes the output appear complete, never half written.
    script << "#!/bin/sh\n"
           << "if [ -e /proc/$$/fd/" << leaky << " ]; then leaked=yes; else leaked=no; fi\n"
           << "printf '%s\\n%s\\n%s\\n%s\\n%s\\n%s\\n' \"$#\" \"$1\" \"$leaked\" \"$(readlink /proc/$$/fd/0)\" "
           << "\"$(readlink /proc/$$/fd/1)\" \"$(readlink /proc/$$/fd/2)\" > " << out << ".tmp && mv " << out << ".tmp "
           << out << "\n";
  }
  fs::permissions(program, fs::perms::owner_all);

  // A shell given this text would split it at the space and the semicolon and run the parts in
  // $(...) and backticks.
  const std::string url =
      "https://login.example/te nant;$(touch x)/authorize?client_id=a&scope=b%20c&state='\"`x`\"'";
  ASSERT_TRUE(launch_browser(url, program.string()).has_value());
  ASSERT_TRUE(wait_until([&] { return fs::exists(out); }));
  EXPECT_EQ(read_file(out), "1\n" + url + "\nno\n/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_FALSE(fs::exists(dir / "x"));

  // The output can appear before the child has ended and been reaped, hence the polling.
  EXPECT_TRUE(wait_until([] { return zombie_children() == 0; })) << zombie_children() << " unreaped";
  ::close(leaky);
  fs::remove_all(dir);
}

TEST(BrowserLaunch, MissingLauncherIsTheSystemError) {
  // A program that cannot be executed must be reported to the caller through the returned error.
  const auto started = launch_browser("https://x", "/nonexistent/xdg-open");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace ostrafel::platform
