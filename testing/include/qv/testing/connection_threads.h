// The listening end of a loopback test server: a port the system chose,
// each accepted connection served on a thread of its own, and at the stop
// every connection still open shut, so that each thread's reads end, and
// every thread joined. The servers built on it call stop() first in their
// own destructors, before anything their threads use goes.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "qv/testing/test_support.h"

namespace qv::testing {

class ConnectionThreads {
 public:
  // `serve` runs on the connection's own thread, and closes it with close().
  explicit ConnectionThreads(std::function<void(int fd)> serve) : serve_(std::move(serve)) {
    listen_ = qvtest::listen_loopback(port_, 64);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectionThreads() { stop(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

  // Another socket a connection's thread holds, shut at the stop too.
  void hold(int fd) {
    std::lock_guard g(m_);
    open_.push_back(fd);
  }
  // Closes a socket a thread is done with.
  void close(int fd) {
    std::lock_guard g(m_);
    open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
    ::close(fd);
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    acceptor_.join();
    {
      std::lock_guard g(m_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++accepted_;
      std::lock_guard g(m_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { serve_(fd); });
    }
  }

  std::function<void(int)> serve_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
};

}  // namespace qv::testing
