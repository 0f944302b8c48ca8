#include "qv/driver-oracle/testing/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qv::driver::oracle::testing {

namespace {

SSL_CTX* server_context(const TlsPeerOptions& o) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  BIO* cb = BIO_new_mem_buf(o.cert_pem.data(), static_cast<int>(o.cert_pem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(o.key_pem.data(), static_cast<int>(o.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (o.demand_client_certificate) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // No session tickets: nothing but the peer's answers travels after a handshake.
  SSL_CTX_set_num_tickets(ctx, 0);
  return ctx;
}

bool read_exact(SSL* ssl, char* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    int k = SSL_read(ssl, p + got, static_cast<int>(n - got));
    if (k <= 0) return false;
    got += static_cast<std::size_t>(k);
  }
  return true;
}

// One packet: the length in the first two bytes covers the header.
bool read_packet(SSL* ssl, std::string& out) {
  char head[8];
  if (!read_exact(ssl, head, 8)) return false;
  std::size_t len = (static_cast<unsigned char>(head[0]) << 8) | static_cast<unsigned char>(head[1]);
  out.assign(head, 8);
  if (len > 8) {
    std::string rest(len - 8, '\0');
    if (!read_exact(ssl, rest.data(), rest.size())) return false;
    out += rest;
  }
  return true;
}

}  // namespace

std::string TlsPeer::resend_packet(std::uint8_t flags) {
  return std::string("\x00\x08\x00\x00\x0b", 5) + static_cast<char>(flags) + std::string("\x00\x00", 2);
}

std::string TlsPeer::accept_packet() { return std::string("\x00\x0a\x00\x00\x02\x00\x00\x00OK", 10); }

TlsPeer::TlsPeer(TlsPeerOptions options) : o_(std::move(options)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("the TLS peer cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

TlsPeer::~TlsPeer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

std::vector<std::string> TlsPeer::packets() const {
  std::lock_guard l(m_);
  return packets_;
}

void TlsPeer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    ++connections_;
    serve_one(fd);
    ::close(fd);
  }
}

void TlsPeer::serve_one(int fd) {
  if (o_.drop_mid_handshake) {
    char hello[512];
    (void)::read(fd, hello, sizeof hello);
    return;
  }
  SSL_CTX* ctx = server_context(o_);
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  auto finish = [&] {
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  };
  if (SSL_accept(ssl) != 1) {
    // A refused client certificate needs the alert to reach the client.
    finish();
    return;
  }
  ++handshakes_;
  std::string packet;
  if (!read_packet(ssl, packet)) return finish();
  {
    std::lock_guard l(m_);
    packets_.push_back(packet);
  }
  std::string resend = resend_packet(o_.resend_flags);
  SSL_write(ssl, resend.data(), static_cast<int>(resend.size()));
  if (o_.resend_flags & 0x08) {
    // The old session is abandoned without a close-notify; the client's new
    // handshake arrives on the same socket.
    SSL_free(ssl);
    if (o_.drop_on_renegotiation) {
      SSL_CTX_free(ctx);
      return;
    }
    ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) return finish();
    ++handshakes_;
  }
  if (!read_packet(ssl, packet)) return finish();
  {
    std::lock_guard l(m_);
    packets_.push_back(packet);
  }
  std::string accept = accept_packet();
  SSL_write(ssl, accept.data(), static_cast<int>(accept.size()));
  char buf[4096];
  for (;;) {
    int k = SSL_read(ssl, buf, sizeof buf);
    if (k <= 0) break;
    SSL_write(ssl, buf, k);
  }
  SSL_shutdown(ssl);
  finish();
}

}  // namespace qv::driver::oracle::testing
