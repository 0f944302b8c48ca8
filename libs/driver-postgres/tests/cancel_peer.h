// A loopback port in front of the test server that passes its first
// connection through and then stands where the server was for the cancel
// request: either a peer that takes the next connection, reads it to its end
// and never answers nor closes, or one that takes no connection at all (its
// accept queue is full, so the kernel leaves every new attempt unanswered).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qv::pgtest {

class CancelPeer {
 public:
  CancelPeer(const std::string& upstream_host, std::uint16_t upstream_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // No room beyond the one connection being taken: see `take_none`.
    ::listen(listen_fd_, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    sockaddr_in up{};
    up.sin_family = AF_INET;
    up.sin_port = htons(upstream_port);
    ::inet_pton(AF_INET, upstream_host.c_str(), &up.sin_addr);
    passer_ = std::thread([this, up] {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      if (client >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&up), sizeof up) == 0) {
        remember(client);
        remember(server);
        pass(client, server);
      }
    });
  }
  ~CancelPeer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    {
      std::lock_guard g(m_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    passer_.join();
    if (silent_.joinable()) silent_.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_fd_);
  }
  CancelPeer(const CancelPeer&) = delete;
  CancelPeer& operator=(const CancelPeer&) = delete;

  std::uint16_t port() const { return port_; }

  // The next connection is taken and read to its end; nothing is written to
  // it and it stays open.
  void take_silently() {
    silent_ = std::thread([this] {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      remember(fd);
      {
        std::lock_guard g(m_);
        taken_ = fd;
      }
      char buf[256];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        std::lock_guard g(m_);
        if (n <= 0) {
          ended_ = true;
          changed_.notify_all();
          return;
        }
        read_.append(buf, static_cast<std::size_t>(n));
        changed_.notify_all();
      }
    });
  }
  // No further connection is taken: one more fills the queue, and the
  // kernel drops every attempt after it.
  void take_none() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    remember(fd);
  }

  // Ends the silently taken connection once it was read to its end: closed
  // as a server closes once it has acted on the request, or broken (reset),
  // as a link that fails with the request on its way.
  void end_taken(bool broken) {
    int fd;
    {
      std::lock_guard g(m_);
      fd = std::exchange(taken_, -1);
    }
    if (fd < 0) return;
    if (!broken) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
    // Read to its end already, so its reader has stopped: the reset goes out
    // as the descriptor closes with no time to linger.
    if (silent_.joinable()) silent_.join();
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    {
      std::lock_guard g(m_);
      std::erase(fds_, fd);
    }
    ::close(fd);
  }

  // What the silent peer read: once its connection's sending side ended,
  // or, failing that, when the guard passed (and then with no end mark).
  std::string read_to_end(std::chrono::seconds guard) {
    std::unique_lock l(m_);
    bool ended = changed_.wait_for(l, guard, [&] { return ended_; });
    return ended ? read_ + "<end>" : read_;
  }

 private:
  void remember(int fd) {
    std::lock_guard g(m_);
    fds_.push_back(fd);
  }
  static void pass(int a, int b) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[16384];
    for (;;) {
      if (::poll(p, 2, -1) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread passer_;
  std::thread silent_;
  std::mutex m_;
  std::condition_variable changed_;
  std::vector<int> fds_;
  std::string read_;
  bool ended_ = false;
  int taken_ = -1;
};

}  // namespace qv::pgtest
