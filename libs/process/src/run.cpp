#include "qv/process/run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qv::process {

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  int open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    read = fds[0];
    write = fds[1];
    return 0;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

int wait_for(pid_t pid, RunOutput& out) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errno;
  }
  if (WIFEXITED(status)) {
    out.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return 0;
}

// Reads both pipes until each reports its end; answers the errno of a read
// that failed (the other stream is still drained, so the child never blocks
// on a full pipe while we wait for it).
int drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int failure = 0;
  int open = 2;
  char buf[65536];
  while (open > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && failure == 0) failure = errno;
      fds[i].fd = -1;
      --open;
    }
  }
  return failure;
}

}  // namespace

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

Result<RunOutput, int> run_and_wait(const RunRequest& request) {
  Pipe out_pipe;
  Pipe err_pipe;
  if (int e = out_pipe.open(); e != 0) return err(e);
  if (int e = err_pipe.open(); e != 0) return err(e);

  std::vector<std::string> argv_text;
  argv_text.reserve(request.args.size() + 1);
  argv_text.push_back(request.program);
  for (const auto& a : request.args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text(request.env);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) return err(e);
  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, out_pipe.write, 1);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, err_pipe.write, 2);
  // Everything above the three streams is closed, whatever its close-on-exec
  // flag says: a descriptor opened by a library without it must not leak.
  if (e == 0) e = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (e == 0 && !request.folder.empty()) e = posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
  pid_t pid = 0;
  if (e == 0) e = ::posix_spawn(&pid, request.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) return err(e);

  out_pipe.close_write();
  err_pipe.close_write();
  RunOutput out;
  int read_failure = drain(out_pipe.read, err_pipe.read, out.out, out.err);
  if (int w = wait_for(pid, out); w != 0) return err(w);
  if (read_failure != 0) return err(read_failure);
  return out;
}

}  // namespace qv::process
