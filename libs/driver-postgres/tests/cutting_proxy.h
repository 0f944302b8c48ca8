// A loopback proxy in front of the test server that cuts its first
// connection at a chosen protocol message, so that a test can lose a
// commit's answer at a known point rather than by racing the server: either
// once the server has answered COMMIT (the transaction is committed, the
// answer never reaches the client) or as the client sends it (the server
// never sees it). Later connections pass through, unless the proxy is told
// to refuse them once it has cut.
//
// The client is always answered "no" when it asks for TLS or GSS
// encryption, so the bytes stay readable.
//
// Told to swallow cancels, it takes every connection that brings the
// protocol's cancel request and never answers it nor closes it, as a
// firewall that drops what it does not know would: the server never hears
// of the cancel, and the client waits until it gives up.
//
// The type of every message a client sent after its start-up is kept, in the
// order sent, so that a test can see what travelled together before the
// server was asked to answer (a Sync).
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::pgtest {

class CuttingProxy {
 public:
  enum class Cut { AfterCommitAnswered, BeforeCommitSent, Never };

  CuttingProxy(std::string upstream_host, std::uint16_t upstream_port, Cut cut, bool refuse_after_cut,
               bool swallow_cancels = false)
      : host_(std::move(upstream_host)),
        upstream_port_(upstream_port),
        cut_(cut),
        refuse_(refuse_after_cut),
        swallow_(swallow_cancels) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    release_cancels();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> g(m_);
      for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : open_fds_) ::close(fd);
    ::close(listen_fd_);
  }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  std::uint16_t port() const { return port_; }
  bool has_cut() const { return cut_done_; }
  // The cancel requests taken and never answered.
  int swallowed() const { return swallowed_; }
  // From now on a cancel request is held on its way, as a slow tunnel or a
  // pooler holds it, until release_cancels passes it on to the server.
  void hold_cancels() { holding_ = true; }
  void release_cancels() {
    {
      std::lock_guard<std::mutex> g(m_);
      holding_ = false;
    }
    released_.notify_all();
  }
  // The cancel requests held on their way now.
  int held() const { return held_; }
  // The type letters of the clients' messages so far ("P", "B", "E", "S", ...).
  std::string client_types() {
    std::lock_guard<std::mutex> g(m_);
    return client_types_;
  }

 private:
  void accept_loop() {
    int index = 0;
    while (!stop_) {
      int client = ::accept(listen_fd_, nullptr, nullptr);
      if (client < 0) return;  // shut down: stopping, or refusing after the cut
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(upstream_port_);
      ::inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      {
        std::lock_guard<std::mutex> g(m_);
        open_fds_.push_back(client);
        open_fds_.push_back(server);
      }
      const bool cutting = index++ == 0 && cut_ != Cut::Never;
      pumps_.emplace_back([this, client, server, cutting] { pump(client, server, cutting); });
    }
  }

  static std::uint32_t be32(const std::string& b, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return ntohl(v);
  }
  static bool send_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  static bool starts_with_commit(const std::string& body) {
    std::string head;
    for (char ch : body.substr(0, 6)) head += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return head == "commit";
  }

  // The connection is cut: neither side hears another byte.
  void cut(int client, int server) {
    if (refuse_) ::shutdown(listen_fd_, SHUT_RDWR);
    cut_done_ = true;
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  void pump(int client, int server, bool cutting) {
    std::string from_client, from_server;
    bool startup = true;  // the client's first messages carry no type byte
    char buf[65536];
    for (;;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) break;
      bool done = false;
      for (int side = 0; side < 2 && !done; ++side) {
        if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[side].fd, buf, sizeof buf, 0);
        if (n <= 0) {
          done = true;
          break;
        }
        std::string& in = side == 0 ? from_client : from_server;
        in.append(buf, static_cast<std::size_t>(n));
        // Whole messages only, so that each can be looked at before it goes.
        for (;;) {
          const std::size_t head = side == 0 && startup ? 4 : 5;
          if (in.size() < head) break;
          const std::size_t size = (head == 5 ? 1 : 0) + be32(in, head - 4);
          if (in.size() < size) break;
          std::string message = in.substr(0, size);
          in.erase(0, size);
          if (side == 0 && !startup) {
            std::lock_guard<std::mutex> g(m_);
            client_types_.push_back(message[0]);
          }
          if (side == 0 && startup) {
            const std::uint32_t code = be32(message, 4);
            if (size == 8 && (code == 80877103 || code == 80877104)) {
              send_all(client, "N", 1);
              continue;
            }
            if (size == 16 && code == 80877102 && holding_) {
              ++held_;
              std::unique_lock<std::mutex> l(m_);
              released_.wait(l, [&] { return !holding_ || stop_; });
              l.unlock();
              --held_;
            }
            if (size == 16 && code == 80877102 && swallow_) {
              ::shutdown(server, SHUT_RDWR);
              ++swallowed_;
              // Read and dropped until the client gives up.
              while (::recv(client, buf, sizeof buf, 0) > 0) {
              }
              done = true;
              break;
            }
            startup = false;
          } else if (cutting && side == 0 && cut_ == Cut::BeforeCommitSent && message[0] == 'Q' &&
                     starts_with_commit(message.substr(5))) {
            cut(client, server);
            done = true;
            break;
          } else if (cutting && side == 1 && cut_ == Cut::AfterCommitAnswered && message[0] == 'C' &&
                     message.substr(5) == std::string("COMMIT", 7)) {
            cut(client, server);
            done = true;
            break;
          }
          if (!send_all(side == 0 ? server : client, message.data(), message.size())) {
            done = true;
            break;
          }
        }
      }
      if (done) break;
    }
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(server, SHUT_RDWR);
  }

  std::string host_;
  std::uint16_t upstream_port_;
  Cut cut_;
  bool refuse_;
  bool swallow_;
  std::atomic<int> swallowed_{0};
  std::atomic<bool> holding_{false};
  std::atomic<int> held_{0};
  std::condition_variable released_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_done_{false};
  std::thread acceptor_;
  std::vector<std::thread> pumps_;
  std::mutex m_;
  std::vector<int> open_fds_;
  std::string client_types_;
};

}  // namespace qv::pgtest
