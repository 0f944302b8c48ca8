// A TLS server on loopback for the forwarder's tests: it takes connections
// on a free port of 127.0.0.1, completes (or refuses, or drops) a TLS
// handshake, answers the client's first packet with a resend request
// (type 11) carrying the given flags, makes a new handshake on the same
// socket when the flags ask for one, answers the next packet with an accept
// (type 2) and then echoes what it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::driver::oracle::testing {

struct TlsPeerOptions {
  std::string cert_pem;
  std::string key_pem;
  bool demand_client_certificate = false;
  bool drop_mid_handshake = false;
  std::uint8_t resend_flags = 0;
  bool drop_on_renegotiation = false;  // closes the socket instead of the second handshake
};

class TlsPeer {
 public:
  explicit TlsPeer(TlsPeerOptions options);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Completed TLS handshakes and the TCP connections taken, so far.
  int handshakes() const { return handshakes_.load(); }
  int connections() const { return connections_.load(); }
  // The plaintext packets the peer read, in order.
  std::vector<std::string> packets() const;

  static std::string resend_packet(std::uint8_t flags);
  static std::string accept_packet();

 private:
  void serve();
  void serve_one(int fd);

  TlsPeerOptions o_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> handshakes_{0};
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex m_;
  std::vector<std::string> packets_;
  std::thread thread_;
};

}  // namespace qv::driver::oracle::testing
