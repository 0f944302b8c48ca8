#include "qv/shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qv/shell/paths.h"
#include "messages.h"

namespace qv::shell {
namespace {

// How long a later start waits for the running copy's answer: a copy still
// starting (migrating its store, say) answers when its window stands.
constexpr int kAnswerWaitMs = 90'000;

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool fill_addr(const std::string& path, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Reads one line (at most 64 KiB) within `ms`.
bool read_line(int fd, std::string& out, int ms) {
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (out.find('\n') == std::string::npos) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) return false;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > 65536) return false;
  }
  out.resize(out.find('\n'));
  return true;
}

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

class Server final : public InstanceServer {
 public:
  Server(int lock_fd, int listen_fd, std::string sock, std::function<Json(const Json&)> fn)
      : lock_fd_(lock_fd), listen_fd_(listen_fd), sock_(std::move(sock)), fn_(std::move(fn)) {
    ::pipe2(wake_, O_CLOEXEC);
    thread_ = std::thread([this] { loop(); });
  }
  ~Server() override {
    stop_ = true;
    ::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listen_fd_);
    ::unlink(sock_.c_str());
    ::close(wake_[0]);
    ::close(wake_[1]);
    ::close(lock_fd_);
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (stop_ || (p[1].revents & POLLIN)) return;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (peer_is_us(fd)) {
        std::string line;
        if (read_line(fd, line, 2000)) {
          auto args = parse_json(line);
          Json answer = Json::object();
          try {
            if (fn_) answer = fn_(args.ok() ? *args : Json());
          } catch (...) {
          }
          if (!answer.is_object()) answer = Json::object();
          write_all(fd, write_json(answer) + "\n");
        }
      }
      ::close(fd);
    }
  }

  int lock_fd_, listen_fd_;
  std::string sock_;
  std::function<Json(const Json&)> fn_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

std::string instance_dir() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt == '/') return std::string(rt) + "/quorvantel";
  return data_dir();
}

Result<InstanceClaim, std::string> claim_instance(const std::string& dir, const Json& args,
                                                  std::function<Json(const Json&)> on_second_start) {
  if (auto d = ensure_private_dir(dir); !d.ok()) return err(d.error());
  std::string lock_path = dir + "/instance.lock", sock_path = dir + "/instance.sock";
  sockaddr_un addr{};
  if (!fill_addr(sock_path, addr)) return err(std::string(msg::kSocketPathTooLong));
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return err(std::string(msg::kCannotOpenLock) + std::string(std::strerror(errno)));

  if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(sock_path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
      std::string why = std::strerror(errno);
      if (fd >= 0) ::close(fd);
      ::close(lock_fd);
      return err(std::string(msg::kCannotOpenInstanceSocket) + why);
    }
    ::chmod(sock_path.c_str(), 0600);
    InstanceClaim c;
    c.primary = true;
    c.server = std::make_unique<Server>(lock_fd, fd, sock_path, std::move(on_second_start));
    return c;
  }
  ::close(lock_fd);

  // Another copy holds the lock: hand over. It may still be starting, so
  // its socket is tried for a few seconds.
  std::string line = write_json(args) + "\n";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string last = "no answer";
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err(std::string(msg::kCannotOpenSocket));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!peer_is_us(fd)) {
        ::close(fd);
        return err(std::string(msg::kSocketOfAnotherUser));
      }
      write_all(fd, line);
      // The running copy answers once its main window can be shown, which
      // waits for its start to end when it is still starting.
      std::string reply;
      const bool read = read_line(fd, reply, kAnswerWaitMs);
      ::close(fd);
      if (read) {
        InstanceClaim handed;
        handed.answer = Json::object();
        // A copy of an earlier build answers "ok" alone.
        if (reply == "ok") return handed;
        if (auto answer = parse_json(reply); answer.ok() && answer->is_object()) {
          handed.answer = std::move(*answer);
          return handed;
        }
      }
      last = "the running copy did not answer";
    } else {
      last = std::strerror(errno);
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return err(std::string(msg::kRunningCopyUnreached) + last);
}

}  // namespace qv::shell
