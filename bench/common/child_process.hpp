#pragma once
// Running one side of a benchmark in a process of its own, so that its peak
// memory is its own, and keeping the best of the rounds.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace ostrafel::bench {

using Clock = std::chrono::steady_clock;

struct ChildResult {
  double seconds = 1e9;
  double cpu_seconds = 1e9;  // user + system
  long peak_kib = 0;
};

// Best of the rounds: the shortest times, the largest peak.
inline void keep_best(ChildResult& best, const ChildResult& r) {
  best.seconds = std::min(best.seconds, r.seconds);
  best.cpu_seconds = std::min(best.cpu_seconds, r.cpu_seconds);
  best.peak_kib = std::max(best.peak_kib, r.peak_kib);
}

// Runs `argv` (looked up on PATH) with its standard input from `in_file` and
// its output into `out_file`; its wall time, CPU time and peak memory. Exits
// the benchmark when the program cannot start or fails.
inline ChildResult run_child(std::vector<std::string> argv, const std::string& in_file = "/dev/null",
                             const std::string& out_file = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in_file.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
    std::fprintf(stderr, "cannot start %s\n", args[0]);
    std::exit(2);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
    std::exit(2);
  }
  const auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds, cpu(usage.ru_utime) + cpu(usage.ru_stime), usage.ru_maxrss};
}

// The rounds of a dispatcher benchmark: the peer and our side in turn, the
// best of each, and our side's report ("seconds bytes command-seconds").
struct Rounds {
  ChildResult peer, ours;
  double query_seconds = 1e9, command_seconds = 1e9;
  std::size_t reply_bytes = 0;
};

template <typename Peer, typename Ours>
Rounds run_rounds(int rounds, const std::string& report, Peer run_peer, Ours run_ours) {
  Rounds r;
  for (int round = 0; round < rounds; ++round) {
    keep_best(r.peer, run_peer());
    keep_best(r.ours, run_ours());
    double q = 1e9, c = 1e9;
    if (FILE* f = std::fopen(report.c_str(), "r")) {
      if (std::fscanf(f, "%lf %zu %lf", &q, &r.reply_bytes, &c) != 3) q = c = 1e9;
      std::fclose(f);
    }
    r.query_seconds = std::min(r.query_seconds, q);
    r.command_seconds = std::min(r.command_seconds, c);
  }
  return r;
}

}  // namespace ostrafel::bench
