// Small helpers shared by the test programs: temporary folders, files, children.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qvtest {

inline std::filesystem::path temp_dir(const char* tag) {
  std::string templ = (std::filesystem::temp_directory_path() / (std::string("qv-") + tag + "-XXXXXX")).string();
  char* p = mkdtemp(templ.data());
  if (p == nullptr) std::abort();
  return p;
}

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const char* tag = "t") : path(temp_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
inline void write_file(const std::filesystem::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

// A child process, ended (TERM, then KILL) and reaped when this goes.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}, bool pipe_stdin = false,
        const std::string& log_file = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const auto& e : extra_env) {
      auto k = e.substr(0, e.find('=') + 1);
      std::erase_if(env, [&](const std::string& x) { return x.rfind(k, 0) == 0; });
      env.push_back(e);
    }
    std::vector<char*> a, en;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env) en.push_back(const_cast<char*>(s.c_str()));
    en.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pfd[2] = {-1, -1};
    if (pipe_stdin) {
      if (pipe(pfd) != 0) std::abort();
      posix_spawn_file_actions_adddup2(&fa, pfd[0], 0);
      posix_spawn_file_actions_addclose(&fa, pfd[1]);
    }
    std::string log = log_file.empty() ? "/dev/null" : log_file;
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), en.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pipe_stdin) {
      close(pfd[0]);
      stdin_fd = pfd[1];
    }
  }
  Child(Child&& o) noexcept : pid(o.pid), stdin_fd(o.stdin_fd) {
    o.pid = -1;
    o.stdin_fd = -1;
  }
  Child& operator=(Child&& o) noexcept {
    stop();
    pid = o.pid;
    stdin_fd = o.stdin_fd;
    o.pid = -1;
    o.stdin_fd = -1;
    return *this;
  }
  void close_stdin() {
    if (stdin_fd >= 0) close(stdin_fd);
    stdin_fd = -1;
  }
  void stop() {
    close_stdin();
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Child() { stop(); }
};

// A TCP socket bound to a free loopback port, not listening: connections to
// it are refused while it lives. `port` gets its number.
inline int bind_loopback(std::uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A TCP socket listening on a free loopback port; `port` gets its number.
inline int listen_loopback(std::uint16_t& port, int backlog = 1) {
  int fd = bind_loopback(port);
  listen(fd, backlog);
  return fd;
}

// Runs a command to completion; answers its exit status and output.
inline int run(const std::string& cmd, std::string* out = nullptr) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  std::string o;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) o.append(buf, n);
  int st = pclose(f);
  if (out) *out = o;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace qvtest
