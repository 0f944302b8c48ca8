// The program as a child process with temporary XDG folders, and qv-call
// against it. Shared by the tests that run the program itself.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "qv/lifecycle/logging.h"
#include "support.h"

extern char** environ;

namespace qv::lifecycle::testing {

using namespace std::chrono_literals;

// How long a test waits for the program or qv-call before it calls them hung:
// a guard against hanging the suite, never the thing a test checks.
inline constexpr std::chrono::milliseconds kHangGuard = 60s;

// A child process with its standard output and error on pipes.
class Proc {
 public:
  Proc(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
    int out[2], errp[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(errp, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errp[1], 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      if (key == "DISPLAY" || key == "WAYLAND_DISPLAY" || env.count(key)) continue;
      envs.push_back(kv);
    }
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : envs) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(errp[1]);
    out_ = out[0];
    err_ = errp[0];
  }
  ~Proc() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  // The next line of standard output, or "" after the time limit.
  std::string line(std::chrono::milliseconds limit = kHangGuard) {
    auto until = std::chrono::steady_clock::now() + limit;
    // Only what came since the last look is searched, so a line of many
    // megabytes costs its length once.
    std::size_t searched = 0, nl;
    while ((nl = out_buf_.find('\n', searched)) == std::string::npos) {
      searched = out_buf_.size();
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !pump(out_, out_buf_, static_cast<int>(left.count()))) return "";
    }
    std::string l = out_buf_.substr(0, nl);
    out_buf_.erase(0, nl + 1);
    return l;
  }
  // The exit status (or -1 while it still runs after the limit).
  int wait(std::chrono::milliseconds limit = kHangGuard) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        done_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // Every further line until the process ends, with its exit status.
  static std::pair<int, std::vector<std::string>> rest(Proc& p, std::chrono::milliseconds limit = kHangGuard) {
    std::vector<std::string> lines;
    for (std::string l; !(l = p.line(limit)).empty();) lines.push_back(l);
    return {p.wait(limit), lines};
  }
  std::string stderr_text() {
    while (pump(err_, err_buf_, 0)) {
    }
    return err_buf_;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  static bool pump(int fd, std::string& buf, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char b[65536];
    ssize_t n = ::read(fd, b, sizeof b);
    if (n <= 0) return false;
    buf.append(b, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string out_buf_, err_buf_;
  bool done_ = false;
  int status_ = -1;
};

struct Home {
  TempDir dir;
  std::map<std::string, std::string> extra;  // more variables for the program and qv-call
  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> e{{"XDG_DATA_HOME", (dir.path / "data").string()},
                                         {"XDG_CONFIG_HOME", (dir.path / "config").string()},
                                         {"XDG_STATE_HOME", (dir.path / "state").string()},
                                         {"XDG_RUNTIME_DIR", (dir.path / "run").string()},
                                         {"HOME", dir.path.string()},
                                         {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }
  Home() { fs::create_directories(dir.path / "run"); }
  fs::path db() const { return dir.path / "data" / "quorvantel" / "quorvantel.db"; }
  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir.path / "state" / "quorvantel" / "logs", ec))
      if (is_log_file_name(e.path().filename().string())) all += read_all(e.path());
    return all;
  }
  // Calls a command of the running program.
  std::pair<int, std::string> call(const std::string& command, const std::string& json = "{}") const {
    Proc p({QV_CALL, command, json}, env());
    std::string out = p.line();
    return {p.wait(), out};
  }
  // Calls a command and keeps every line qv-call printed: the channel's
  // messages, then the answer.
  std::pair<int, std::vector<std::string>> call_lines(const std::string& command, const std::string& json) const {
    Proc p({QV_CALL, command, json}, env());
    return Proc::rest(p);
  }
};

inline bool contains(const std::string& hay, std::string_view needle) { return hay.find(needle) != std::string::npos; }

// A text as a JSON string, quotes and all, for the arguments of a call.
inline std::string json_text(const std::string& text) { return write_json(Json(text)); }

// The "data" of a command's answer; the test fails when the call did not
// answer with one.
inline Json call_data(const std::pair<int, std::string>& called) {
  auto parsed = parse_json(called.second);
  const Json* data = parsed.ok() ? parsed->find("data") : nullptr;
  if (called.first != 0 || !data) {
    ADD_FAILURE() << "qv-call answered " << called.first << ": " << called.second;
    return Json();
  }
  return *data;
}

// The text under `key`, or the empty text.
inline std::string text_at(const Json& j, const char* key) {
  const Json* v = j.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

}  // namespace qv::lifecycle::testing
