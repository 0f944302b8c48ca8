// A loopback TCP proxy in front of the test server that can hold back what
// goes one way on one connection, as a network that loses or delays a
// socket's traffic does. Held replies: from hold_replies() on, the bytes the
// server sends on that connection, and the end of its stream, are kept from
// the client for good. Held requests: from hold_requests() on, what the
// client sends on it waits in the proxy until pass_requests(), and then goes
// on in order. Everything else passes as it came, and every other
// connection passes both ways. Connections are numbered from 0 in the order
// the client opened them.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "qv/testing/connection_threads.h"

namespace qv::redistest {

class HoldingProxy {
 public:
  explicit HoldingProxy(int upstream_port) : upstream_(upstream_port) {
    threads_.emplace([this](int fd) { relay(fd); });
  }
  ~HoldingProxy() { threads_->stop(); }
  HoldingProxy(const HoldingProxy&) = delete;
  HoldingProxy& operator=(const HoldingProxy&) = delete;

  int port() const { return threads_->port(); }
  // From now on nothing the server sends on connection `n` reaches the client.
  void hold_replies(int n) { replies_held_ = n; }
  // From now on what the client sends on connection `n` waits in the proxy.
  void hold_requests(int n) { requests_held_ = n; }
  // What waits goes on, and what comes later passes.
  void pass_requests() { requests_held_ = -1; }

 private:
  void relay(int client) {
    // The client opens its connections one after another, each answered
    // before the next: the order of the relays is the order it opened them.
    const int number = next_++;
    int server = qvtest::connect_loopback(upstream_);
    if (server < 0) {
      threads_->close(client);
      return;
    }
    threads_->hold(server);
    char buf[16384];
    std::string waiting;  // what the client sent that has not gone on yet, in order
    bool from_client = true, from_server = true;
    bool client_ended = false;  // the client's end of its stream, not yet passed on
    for (;;) {
      const bool replies_held = replies_held_ == number;
      const bool requests_held = requests_held_ == number;
      if (!requests_held && (!waiting.empty() || client_ended)) {
        if (!qvtest::send_all(server, waiting.data(), waiting.size())) from_server = false;
        waiting.clear();
        if (client_ended) ::shutdown(server, SHUT_WR);
        client_ended = false;
      }
      const bool done = !from_client && !from_server;
      if (done && !replies_held && !client_ended) break;
      // An end that said all it will is no longer read (poll passes over a
      // negative descriptor). A connection whose replies are held and whose
      // ends are both done stays open towards the client, which is never
      // told the server went, until the stop shuts it. Held requests are
      // looked at again now and then, to go on once they may.
      pollfd p[2] = {{from_client || done ? client : -1, static_cast<short>(from_client ? POLLIN : 0), 0},
                     {from_server ? server : -1, POLLIN, 0}};
      const int n_ready = ::poll(p, 2, requests_held ? 10 : -1);
      if (n_ready < 0 || (done && p[0].revents != 0)) break;
      // What the client sends goes by `waiting`, so that what was held goes
      // on before anything sent after it.
      if (from_client && p[0].revents) {
        long n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) {
          from_client = false;
          client_ended = true;
        } else {
          waiting.append(buf, static_cast<std::size_t>(n));
        }
      }
      if (from_server && p[1].revents) {
        long n = ::recv(server, buf, sizeof buf, 0);
        if (n <= 0) {
          from_server = false;
          if (replies_held_ != number) ::shutdown(client, SHUT_WR);
        } else if (replies_held_ != number && !qvtest::send_all(client, buf, static_cast<std::size_t>(n))) {
          from_server = false;
        }
      }
    }
    for (int fd : {client, server}) {
      ::shutdown(fd, SHUT_RDWR);
      threads_->close(fd);
    }
  }

  int upstream_;
  std::atomic<int> next_{0};
  std::atomic<int> replies_held_{-1};
  std::atomic<int> requests_held_{-1};
  // Last: its threads are stopped before anything they use goes.
  std::optional<qv::testing::ConnectionThreads> threads_;
};

}  // namespace qv::redistest
