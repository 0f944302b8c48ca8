// Small helpers shared by the test programs: temporary folders, files, children.
#pragma once

#include <arpa/inet.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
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

// A TCP connection to a loopback port, or -1 when nothing takes it.
inline int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Writes all `n` bytes; false when the socket took them no further.
inline bool send_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    long w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// A loopback port that refuses connections for as long as this lives: bound,
// never listening, so no other test or program can take it meanwhile (a port
// closed after it was found free may be anybody's by the time it is dialled).
struct ClosedPort {
  int fd = -1;
  std::uint16_t port = 0;
  ClosedPort() { fd = bind_loopback(port); }
  ~ClosedPort() { close(fd); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
};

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

// Whether the process `pid` itself holds a socket listening on the IPv4
// loopback TCP port: the answer of a connection there may be another
// program's that took the port first.
inline bool listens_on(pid_t pid, std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port));
  std::vector<std::string> inodes;
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, at, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> at >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (at == local && state == "0A") inodes.push_back("socket:[" + inode + "]");
  }
  if (inodes.empty()) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(fds.c_str());
  if (!d) return false;
  bool held = false;
  while (dirent* e = readdir(d)) {
    char target[64];
    ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = 0;
    for (const auto& i : inodes) held = held || i == target;
  }
  closedir(d);
  return held;
}

// Waits until the child's own process listens on the loopback port: false
// once it ended first (it is then reaped) or when it never does.
inline bool await_listening(Child& child, std::uint16_t port) {
  constexpr int kHangGuardMs = 30000;  // a server neither listening nor ended
  for (int waited = 0; child.pid > 0 && waited < kHangGuardMs; waited += 10) {
    if (listens_on(child.pid, port)) return true;
    if (waitpid(child.pid, nullptr, WNOHANG) == child.pid) child.pid = -1;
    else usleep(10000);
  }
  return false;
}

// Starts a server that takes its port from its command line or its
// configuration and cannot pick one itself and say which: `launch(port)`
// starts it on a loopback port that was free a moment before. Another
// program may take that port meanwhile; the server then ends without
// listening, and a fresh port is tried, a bounded number of times. Answers
// the port once the server's own process listens there, or 0 when no
// attempt came up (`child` then ended).
inline std::uint16_t serve_on_free_port(Child& child, const std::function<Child(std::uint16_t)>& launch,
                                        int attempts = 8) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    std::uint16_t port = 0;
    close(bind_loopback(port));
    child = launch(port);
    if (await_listening(child, port)) return port;
    child.stop();
  }
  return 0;
}

}  // namespace qvtest
