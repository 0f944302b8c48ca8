#include "qv/process/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

extern char** environ;

namespace qv::process {

std::optional<std::string> find_program(std::string_view name, std::string_view path) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find(':', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view folder = path.substr(at, end - at);
    at = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? std::string_view(path) : std::string_view());
}

namespace {

// Spawns the program found for `name`: its pid, or the errno of the failure.
Result<pid_t, int> spawn_program(std::string_view name, const std::vector<std::string>& args) {
  auto program = find_program(name);
  if (!program) return err(ENOENT);

  std::vector<char*> argv;
  std::string own_name(name);
  argv.push_back(own_name.data());
  std::vector<std::string> copies(args);
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return err(e);
  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Standard output and error stay the program's own; nothing else of ours
  // (the store, the bridge's sockets, the vault) reaches the child.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (e == 0) e = posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return err(e);
  return pid;
}

// The end of one child, handed from the thread that reaps it to whoever waits.
struct Ending {
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  int status = 0;
};

}  // namespace

Result<void, int> start_detached(std::string_view name, const std::vector<std::string>& args) {
  auto pid = spawn_program(name, args);
  if (!pid) return err(pid.error());
  std::thread([pid = *pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Result<Watched, int> start_watched(std::string_view name, const std::vector<std::string>& args,
                                   std::chrono::milliseconds watch) {
  auto pid = spawn_program(name, args);
  if (!pid) return err(pid.error());
  auto ending = std::make_shared<Ending>();
  // The reaper owns its share of the record: it outlives a watcher that gave up.
  std::thread([pid = *pid, ending] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(ending->m);
      ending->ended = true;
      ending->status = status;
    }
    ending->cv.notify_all();
  }).detach();
  std::unique_lock lock(ending->m);
  Watched out;
  if (!ending->cv.wait_for(lock, watch, [&] { return ending->ended; })) return out;
  out.ended = true;
  out.exit_code = WIFEXITED(ending->status) ? WEXITSTATUS(ending->status) : -1;
  return out;
}

}  // namespace qv::process
