// kcat reading a topic from its beginning to its end: what the Kafka
// benches measure their own reading against, in the same run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace qv::bench {

struct Run {
  double seconds = 0;
  double first_seconds = 0;  // until the first record (the feed's only)
  long peak_kib = 0;
  std::uint64_t messages = 0;
};

inline Run run_kcat(const std::string& bootstraps, const std::string& topic) {
  std::vector<std::string> args = {"kcat", "-b", bootstraps, "-C", "-t", topic, "-e", "-q", "-o", "beginning"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto t0 = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, "kcat", &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "kcat could not be started\n");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_kib = usage.ru_maxrss;
  return r;
}

}  // namespace qv::bench
