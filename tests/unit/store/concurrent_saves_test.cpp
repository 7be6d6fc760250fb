// Saves that overlap, from threads of one process and from several running
// instances at once, each keep their change and leave a readable file.

#include "src/store/connection_store.hpp"
#include "src/store/snippet_store.hpp"
#include "temp_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <set>
#include <thread>

extern char** environ;

namespace ostrafel::store {
namespace {

constexpr int kProcesses = 4;
constexpr int kThreads = 2;
constexpr int kSaves = 15;
constexpr const char* kTagVariable = "OSTRAFEL_TEST_SAVE_TAG";

SaveConnectionRequest sqlite_profile(std::string name) {
  SaveConnectionRequest r;
  r.name = std::move(name);
  r.kind = DbKind::Sqlite;
  r.file_path = "/data/app.db";
  return r;
}

// Saves kThreads * kSaves profiles and as many snippets, all named after the
// tag. Run by SeveralInstances in processes of its own; never on its own.
TEST(ConcurrentSavesChild, DISABLED_Run) {
  const char* tag = std::getenv(kTagVariable);
  ASSERT_NE(tag, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kSaves; ++k) {
        const std::string name = fmt::format("p{}_{}_{}", tag, t, k);
        auto saved = upsert_connection(sqlite_profile(name));
        auto snippet = upsert_snippet(SaveSnippetRequest{std::nullopt, name, "", "x"});
        if (!saved || !snippet) {
          ++failures;
          fmt::print(stderr, "{}\n", saved ? snippet.error() : saved.error());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

class ConcurrentSaves : public testing::TempConfig {
 protected:
  std::set<std::string> expected_names(int processes) const {
    std::set<std::string> names;
    for (int p = 0; p < processes; ++p) {
      for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kSaves; ++k) names.insert(fmt::format("p{}_{}_{}", p, t, k));
      }
    }
    return names;
  }

  void expect_all_kept(int processes) const {
    auto connections = load_connections();
    ASSERT_TRUE(connections.has_value()) << connections.error();
    std::set<std::string> names, ids;
    for (const auto& c : *connections) {
      names.insert(c.name);
      ids.insert(c.id);
    }
    EXPECT_EQ(connections->size(), expected_names(processes).size());
    EXPECT_EQ(names, expected_names(processes));
    EXPECT_EQ(ids.size(), connections->size());

    auto snippets = load_snippets();
    ASSERT_TRUE(snippets.has_value()) << snippets.error();
    std::set<std::string> abbreviations;
    for (const auto& s : *snippets) abbreviations.insert(s.abbreviation);
    EXPECT_EQ(snippets->size(), expected_names(processes).size());
    EXPECT_EQ(abbreviations, expected_names(processes));
  }
};

TEST_F(ConcurrentSaves, SeveralInstancesNeverLoseAChange) {
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(fmt::format("{}={}", kTagVariable, p));
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", all = "--gtest_also_run_disabled_tests",
                filter = "--gtest_filter=ConcurrentSavesChild.DISABLED_Run";
    char* argv[] = {exe.data(), all.data(), filter.data(), nullptr};

    const std::string log = (root() / fmt::format("child{}.log", p)).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    children.push_back(pid);
  }
  for (std::size_t p = 0; p < children.size(); ++p) {
    int status = 0;
    ASSERT_EQ(::waitpid(children[p], &status, 0), children[p]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "instance " << p << " failed:\n" << std::ifstream(root() / fmt::format("child{}.log", p)).rdbuf();
  }
  expect_all_kept(kProcesses);
}

}  // namespace
}  // namespace ostrafel::store
