// A loopback TCP proxy in front of one server that can be told to go
// silent, as a wedged jump host or a middlebox does: every socket stays open
// and both sides are still read, but nothing is forwarded. What it read
// meanwhile is held, and forwarded in order once it is told to speak again.
// It counts the bytes each side sent, forwarded or held, so that a test can
// wait for something to have been sent instead of for time to pass.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/testing/connection_threads.h"

namespace qv::testing {

class SilentProxy {
 public:
  explicit SilentProxy(int upstream_port) : upstream_(upstream_port) {
    threads_.emplace([this](int fd) { relay(fd); });
  }
  ~SilentProxy() {
    threads_->stop();
    for (int fd : wakes_) ::close(fd);
  }
  SilentProxy(const SilentProxy&) = delete;
  SilentProxy& operator=(const SilentProxy&) = delete;

  int port() const { return threads_->port(); }

  void go_silent() {
    std::lock_guard g(m_);
    silent_ = true;
  }
  // Forwards what was held, then everything as it comes.
  void speak_again() {
    std::lock_guard g(m_);
    silent_ = false;
    for (int fd : wakes_) {
      std::uint64_t one = 1;
      (void)::write(fd, &one, sizeof one);
    }
  }

  // The bytes the client side has sent so far, on every connection.
  std::uint64_t from_client() const {
    std::lock_guard g(m_);
    return from_client_;
  }
  // Waits until the client side has sent more than `bytes` in all; false
  // when the hang guard passed first.
  bool await_from_client(std::uint64_t bytes, std::chrono::milliseconds guard = std::chrono::seconds(60)) const {
    std::unique_lock l(m_);
    return grew_.wait_for(l, guard, [&] { return from_client_ > bytes; });
  }

 private:
  struct Side {
    int from, to;
    std::string held;
  };

  void relay(int client) {
    int server = qvtest::connect_loopback(upstream_);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (server < 0 || wake < 0) {
      if (server >= 0) ::close(server);
      if (wake >= 0) ::close(wake);
      threads_->close(client);
      return;
    }
    threads_->hold(server);
    {
      std::lock_guard g(m_);
      wakes_.push_back(wake);
    }
    Side up{client, server, {}}, down{server, client, {}};
    char buf[16384];
    for (bool open = true; open;) {
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) break;
      if (p[2].revents) {
        std::uint64_t drained;
        (void)::read(wake, &drained, sizeof drained);
      }
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        Side& side = i == 0 ? up : down;
        long n = ::recv(side.from, buf, sizeof buf, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        std::lock_guard g(m_);
        if (i == 0) {
          from_client_ += static_cast<std::uint64_t>(n);
          grew_.notify_all();
        }
        side.held.append(buf, static_cast<std::size_t>(n));
      }
      bool silent;
      {
        std::lock_guard g(m_);
        silent = silent_;
      }
      if (!silent)
        for (Side* side : {&up, &down}) {
          if (!side->held.empty() && !qvtest::send_all(side->to, side->held.data(), side->held.size())) open = false;
          side->held.clear();
        }
    }
    {
      std::lock_guard g(m_);
      wakes_.erase(std::remove(wakes_.begin(), wakes_.end(), wake), wakes_.end());
    }
    ::close(wake);
    for (int fd : {client, server}) {
      ::shutdown(fd, SHUT_RDWR);
      threads_->close(fd);
    }
  }

  int upstream_;
  mutable std::mutex m_;
  mutable std::condition_variable grew_;
  bool silent_ = false;
  std::uint64_t from_client_ = 0;
  std::vector<int> wakes_;
  // Last: its threads are stopped before anything they use goes.
  std::optional<ConnectionThreads> threads_;
};

}  // namespace qv::testing
