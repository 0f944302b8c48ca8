#include "tls_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client.h"
#include "qv/broker_kafka/positions.h"
#include "qv/broker_kafka/messages.h"

namespace qv::broker_kafka {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Waited { ready, timed_out, failed };

Waited wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n > 0) return Waited::ready;
    if (n == 0 && std::chrono::steady_clock::now() >= deadline) return Waited::timed_out;
    if (n < 0 && errno != EINTR) return Waited::failed;
  }
}

// A non-blocking TCP connection to the first address of the host that
// accepts one; -1 when none does, -2 when the deadline passed.
int open_tcp(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int answer = -1;
  for (addrinfo* a = found; a && answer == -1; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      answer = fd;
      break;
    }
    if (errno == EINPROGRESS) {
      const auto w = wait_fd(fd, POLLOUT, deadline);
      int so_error = 0;
      socklen_t len = sizeof so_error;
      if (w == Waited::ready && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) == 0 && so_error == 0) {
        answer = fd;
        break;
      }
      if (w == Waited::timed_out) {
        ::close(fd);
        answer = -2;
        break;
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return answer;
}

// A peer that hangs up under the handshake must not end the process with
// SIGPIPE: the signal is held on this thread while the check writes, and
// one that came is taken before it is let through again.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before_);
  }
  ~PipeSignalHeld() {
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    timespec none{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }

 private:
  sigset_t before_;
};

}  // namespace

AppError describe_kafka_tls_failure(const std::optional<tls::TlsError>& tls_error, const std::string& io_words) {
  // A TLS error with no OpenSSL code is the connection ending under the
  // handshake: a failure of the connection itself, worth another try.
  // OpenSSL 3 reports a peer that hangs up mid-handshake as an error of its
  // own; it is still the connection failing, not the TLS exchange.
  const bool peer_hung_up = tls_error && ERR_GET_LIB(tls_error->code) == ERR_LIB_SSL &&
                            ERR_GET_REASON(tls_error->code) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  if (peer_hung_up) return AppError::connection(std::string(kNoHandshakeText) + std::string(kPeerClosedText), true);
  if (tls_error && tls_error->code != 0) {
    if (ERR_GET_LIB(tls_error->code) == ERR_LIB_SSL &&
        ERR_GET_REASON(tls_error->code) == SSL_R_CERTIFICATE_VERIFY_FAILED && tls_error->verify_result != X509_V_OK)
      return AppError::connection(
          std::string(kCertificateRefusedText) + X509_verify_cert_error_string(tls_error->verify_result), false);
    return AppError::connection(std::string(kNoHandshakeText) + tls_error->stack_text, false);
  }
  return AppError::connection(std::string(kNoHandshakeText) + io_words, true);
}

Result<void, AppError> check_tls_handshake(const std::vector<Endpoint>& endpoints, const tls::TlsClientConfig& config,
                                           std::chrono::steady_clock::time_point deadline) {
  const auto deadline_error = [] { return AppError::connection(std::string(kDeadlineText), true); };
  PipeSignalHeld held;
  for (const auto& endpoint : endpoints) {
    const auto host = dial_host(endpoint.host);
    Fd sock{open_tcp(host, endpoint.port, deadline)};
    if (sock.fd == -2) return err(deadline_error());
    if (sock.fd < 0) continue;
    auto name = tls::server_name_for_host(host);
    if (!name) return err(AppError::connection(name.error().message, name.error().retriable));
    SSL* ssl = static_cast<SSL*>(tls::new_tls_connection(config, *name));
    if (!ssl) return err(describe_kafka_tls_failure(std::nullopt, std::string(kNoTlsObjectText)));
    SSL_set_fd(ssl, sock.fd);
    for (;;) {
      const int r = SSL_connect(ssl);
      if (r == 1) {
        SSL_free(ssl);
        return {};
      }
      const int why = SSL_get_error(ssl, r);
      if (why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) {
        const auto w = wait_fd(sock.fd, why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w == Waited::timed_out) {
          SSL_free(ssl);
          return err(deadline_error());
        }
        if (w == Waited::ready) continue;
      }
      const int saved_errno = errno;
      auto tls_error = tls::find_tls_error(ssl, r);
      std::string io_words =
          why == SSL_ERROR_SYSCALL && saved_errno != 0 ? std::strerror(saved_errno) : std::string(kPeerClosedText);
      SSL_free(ssl);
      return err(describe_kafka_tls_failure(tls_error, io_words));
    }
  }
  return {};
}

}  // namespace qv::broker_kafka
