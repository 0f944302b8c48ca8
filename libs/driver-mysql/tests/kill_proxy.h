// A loopback proxy in front of the test server that passes every
// connection through, and holds the first "kill query" a later connection
// sends (the one a cancel opens beside the working connection): the
// server hears nothing of it until the test lets it go, or never, when
// the test breaks that connection with the kill on its way (the client
// sees a reset). So a test can keep a kill on its way for as long as it
// likes without racing the server. The client must not ask for TLS: the
// proxy reads the protocol's packets (three bytes of length, a sequence
// number, the payload; a query is the command byte 3 and its text).
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/testing/connection_threads.h"

namespace qv::mytest {

class KillProxy {
 public:
  explicit KillProxy(int upstream_port) : upstream_(upstream_port) {
    threads_.emplace([this](int fd) { relay(fd); });
  }
  ~KillProxy() {
    threads_->stop();
    for (int fd : wakes_) ::close(fd);
  }
  KillProxy(const KillProxy&) = delete;
  KillProxy& operator=(const KillProxy&) = delete;

  int port() const { return threads_->port(); }

  // Waits until a kill is held; its text then (as "kill query 12"), or none
  // when the hang guard passed first.
  std::optional<std::string> await_held(std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock l(m_);
    if (!changed_.wait_for(l, guard, [&] { return held_.has_value(); })) return std::nullopt;
    return held_;
  }
  // Sends the held kill on to the server; later ones pass at once.
  void release() { order(Order::Release); }
  // Breaks the connection that holds the kill: reset towards the client,
  // closed towards the server, which never hears of it.
  void break_held() { order(Order::Break); }

 private:
  enum class Order { None, Release, Break };

  void order(Order o) {
    std::lock_guard g(m_);
    order_ = o;
    for (int fd : wakes_) {
      std::uint64_t one = 1;
      (void)::write(fd, &one, sizeof one);
    }
  }

  static bool is_kill(const std::string& packet) {
    if (packet.size() < 4 + 1 + 4 || static_cast<unsigned char>(packet[4]) != 3) return false;
    std::string word = packet.substr(5, 4);
    for (char& ch : word) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return word == "kill";
  }

  void relay(int client) {
    const bool side = first_taken_.exchange(true);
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
    std::string up;        // the client's bytes not yet passed on, from a packet's start
    bool holding = false;  // this connection holds the kill
    bool reset = false;
    char buf[16384];
    for (bool open = true; open;) {
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake, POLLIN, 0}};
      if (::poll(p, 3, -1) < 0) break;
      if (p[2].revents) {
        std::uint64_t drained;
        (void)::read(wake, &drained, sizeof drained);
      }
      if (p[1].revents) {
        long n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0 || !qvtest::send_all(client, buf, static_cast<std::size_t>(n))) break;
      }
      if (p[0].revents) {
        long n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        up.append(buf, static_cast<std::size_t>(n));
      }
      if (holding) {
        std::lock_guard g(m_);
        if (order_ == Order::Break) {
          reset = true;
          break;
        }
        if (order_ == Order::Release) holding = false;
      }
      // Whole packets pass one by one, up to the kill to hold.
      while (!holding && up.size() >= 4) {
        const std::size_t size = 4 + (static_cast<unsigned char>(up[0]) | static_cast<unsigned char>(up[1]) << 8 |
                                      static_cast<unsigned char>(up[2]) << 16);
        if (up.size() < size) break;
        const std::string packet = up.substr(0, size);
        if (side && is_kill(packet)) {
          std::lock_guard g(m_);
          if (!held_) {
            held_ = packet.substr(5);
            holding = true;
            changed_.notify_all();
            break;
          }
        }
        if (!qvtest::send_all(server, packet.data(), packet.size())) {
          open = false;
          break;
        }
        up.erase(0, size);
      }
    }
    {
      std::lock_guard g(m_);
      wakes_.erase(std::remove(wakes_.begin(), wakes_.end(), wake), wakes_.end());
    }
    ::close(wake);
    if (reset) {
      linger l{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else {
      ::shutdown(client, SHUT_RDWR);
    }
    ::shutdown(server, SHUT_RDWR);
    threads_->close(client);
    threads_->close(server);
  }

  int upstream_;
  std::mutex m_;
  std::condition_variable changed_;
  std::atomic<bool> first_taken_{false};
  std::optional<std::string> held_;
  Order order_ = Order::None;
  std::vector<int> wakes_;
  // Last: its threads are stopped before anything they use goes.
  std::optional<qv::testing::ConnectionThreads> threads_;
};

}  // namespace qv::mytest
