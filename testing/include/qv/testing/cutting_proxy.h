// A loopback TCP proxy in front of an HTTP server, for the tests of what a
// client makes of a reply that broke off: each reply to a request that holds
// a marker goes out cut after a given number of bytes (inside its status
// line, its headers, its body or its chunked framing), and the connection is
// then closed both ways. A client that sends the request again on a fresh
// connection (curl does, when a reused one closed before a whole header
// line came back) meets the same cut. Or only one reply goes unsent, or
// cut, the first to a marked request on a connection kept alive from an
// earlier reply. Every other byte passes as it came. A reply is cut or dropped once
// the server has begun it: the server has read the request, and acted on it.
// The reply is also kept as the server sent it, so that a test can first
// pass one whole and choose its cut points from where its parts lie.
//
// The client speaks HTTP/1.1 one request at a time on each connection, so a
// reply is every byte the server sends between one request and the next.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/testing/connection_threads.h"

namespace qv::testing {

class CuttingProxy {
 public:
  explicit CuttingProxy(int upstream_port) : upstream_(upstream_port) {
    threads_.emplace([this](int fd) { relay(fd); });
  }
  ~CuttingProxy() { threads_->stop(); }
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  int port() const { return threads_->port(); }

  // From now on each reply to a request holding `marker` is kept as it
  // passes whole (cut: none), or goes out cut after `cut` bytes.
  void arm(std::string marker, std::optional<std::size_t> cut) {
    std::lock_guard g(m_);
    marker_ = std::move(marker);
    cut_ = cut;
    once_on_kept_ = false;
    kept_.clear();
  }
  // From now on the first reply to a request holding `marker` that would go
  // over a connection kept alive from an earlier reply is not sent at all:
  // the connection closes, as a server's does when its idle limit strikes
  // just as a request comes. A request sent again on a fresh connection, or
  // one that came on a fresh connection in the first place, is answered.
  void drop_once_on_kept(std::string marker) { cut_once_on_kept(std::move(marker), 0); }
  // Likewise, but that one reply goes out cut after `cut` bytes (inside its
  // status line, say) before the connection closes. A request sent again
  // on a fresh connection is answered whole.
  void cut_once_on_kept(std::string marker, std::size_t cut) {
    arm(std::move(marker), cut);
    std::lock_guard g(m_);
    once_on_kept_ = true;
  }
  // The bytes of the last marked reply the server sent: all of it once the
  // client has read it whole, or as far as the cut.
  std::string kept() const {
    std::lock_guard g(m_);
    return kept_;
  }

 private:
  // Relays one client's connection through a connection of its own to the server.
  void relay(int client) {
    int server = qvtest::connect_loopback(upstream_);
    if (server < 0) {
      threads_->close(client);
      return;
    }
    threads_->hold(server);
    std::string request;    // the request's bytes since the last reply began
    bool in_reply = false;  // the server has begun answering the last request
    bool marked = false;    // that reply answers a request holding the marker
    std::optional<std::size_t> cut;
    std::size_t passed = 0;   // bytes of the marked reply sent on
    std::size_t replies = 0;  // replies begun on this connection
    char buf[16384];
    for (bool open = true; open;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) break;
      if (p[0].revents) {
        long n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0 || !qvtest::send_all(server, buf, static_cast<std::size_t>(n))) break;
        if (in_reply) request.clear();
        in_reply = false;
        request.append(buf, static_cast<std::size_t>(n));
      }
      if (p[1].revents) {
        long n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) break;
        std::size_t take = static_cast<std::size_t>(n);
        {
          std::lock_guard g(m_);
          if (!in_reply) {
            in_reply = true;
            marked = !marker_.empty() && request.find(marker_) != std::string::npos;
            if (marked && once_on_kept_) {
              marked = replies > 0;
              if (marked) marker_.clear();
            }
            if (marked) {
              cut = cut_;
              passed = 0;
              kept_.clear();
            }
            ++replies;
          }
          if (marked) {
            if (cut) take = std::min(take, *cut - passed);
            kept_.append(buf, take);
          }
        }
        passed += take;
        if (!qvtest::send_all(client, buf, take)) break;
        if (marked && cut && passed == *cut) open = false;
      }
    }
    for (int fd : {client, server}) {
      ::shutdown(fd, SHUT_RDWR);
      threads_->close(fd);
    }
  }

  int upstream_;
  mutable std::mutex m_;
  std::string marker_;
  std::optional<std::size_t> cut_;
  bool once_on_kept_ = false;
  std::string kept_;
  // Last: its threads are stopped before anything they use goes.
  std::optional<ConnectionThreads> threads_;
};

// Where a cut falls in a reply, found from the whole reply's bytes, with its
// name for a failing case. Each cut leaves the reply short of its end.
struct CutPoint {
  const char* where;
  std::size_t bytes;
};

// The cut points of one whole HTTP/1.1 reply whose body has a length or is
// chunked: nothing at all, inside the status line, after it, inside the
// first header and the last, before the blank line that ends the headers,
// right after
// them, inside the body (for a chunked body: inside the first chunk's size
// line, inside its data) and just before the body's end (the last chunk for
// a chunked one).
inline std::vector<CutPoint> cut_points(const std::string& reply) {
  const std::size_t status_end = reply.find("\r\n");
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (status_end == std::string::npos || head_end == std::string::npos) return {};
  const std::size_t body = head_end + 4;
  std::string head = reply.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool chunked = head.find("transfer-encoding: chunked") != std::string::npos;
  std::vector<CutPoint> points = {{"before the status line", 0},
                                  {"inside the status line", 9},
                                  {"after the status line", status_end + 2},
                                  {"inside the first header", status_end + 5},
                                  {"inside the last header", reply.rfind("\r\n", head_end - 1) + 5},
                                  {"before the blank line after the headers", head_end + 2},
                                  {"right after the headers", body}};
  if (chunked) {
    const std::size_t size_end = reply.find("\r\n", body);
    points.push_back({"inside the first chunk's size line", body + 1});
    if (size_end != std::string::npos && size_end + 3 < reply.size() - 5)
      points.push_back({"inside the first chunk's data", size_end + 3});
    points.push_back({"before the last chunk", reply.size() - 5});
  } else {
    if (reply.size() - body >= 2) points.push_back({"inside the body", body + (reply.size() - body) / 2});
    if (reply.size() > body) points.push_back({"before the body's last byte", reply.size() - 1});
  }
  return points;
}

}  // namespace qv::testing
