// The loopback TLS forwarder: a thread "oracle-tls" with an io_context of
// its own probes the server (address, TCP, TLS with the program's trust),
// answers the port it listens on at 127.0.0.1, takes the one connection of
// the Oracle client (only from this user's own socket), watches the server's
// packets of the connect handshake for a resend that asks for a new TLS
// handshake, and then copies bytes both ways. TLS runs through OpenSSL
// memory BIOs over the plain socket, so a new handshake can be made on the
// same TCP stream.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <deque>
#include <thread>

#include "qv/driver-oracle/tls_forwarder.h"
#include "qv/driver/loopback_peer.h"
#include "qv/runtime/channel.h"
#include "qv/driver-oracle/messages.h"

namespace qv::driver::oracle {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// A failure met while opening or using a TLS session.
struct IoFailure {
  enum class Tls : std::uint8_t { None, CertificateRequired, CertificateRejected, Other } tls = Tls::None;
  std::string text;
};

AppError describe_oracle_tls_failure(const IoFailure& f) {
  switch (f.tls) {
    case IoFailure::Tls::CertificateRequired:
      return AppError::connection(std::string(kServerAsksCertificateFrom), false);
    case IoFailure::Tls::CertificateRejected:
      return AppError::connection(std::string(kServerCertificateWasRefused) + f.text, false);
    case IoFailure::Tls::Other: return AppError::connection(std::string(kServerDidNotComplete) + f.text, false);
    case IoFailure::Tls::None: break;
  }
  return AppError::connection(std::string(kServerDidNotComplete) + f.text, true);
}

void record_tls_failure(TlsFailureSlot& slot, const IoFailure& f, bool always) {
  if (!always && f.tls == IoFailure::Tls::None) return;
  slot.record(describe_oracle_tls_failure(f));
}

std::string openssl_text() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? std::string("the TLS library gave no reason") : out;
}

// One TLS client session over the plain socket, through memory BIOs.
class TlsSession {
 public:
  TlsSession(tcp::socket& sock, const tls::TlsClientConfig& config, const tls::ServerName& name)
      : sock_(sock), config_(config), name_(name) {}
  ~TlsSession() { drop(); }

  // A fresh handshake; an old session is abandoned without a close-notify.
  awaitable<std::optional<IoFailure>> handshake() {
    drop();
    ssl_ = static_cast<SSL*>(tls::new_tls_connection(config_, name_));
    if (!ssl_) co_return IoFailure{IoFailure::Tls::Other, openssl_text()};
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl_);
      int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (auto w = co_await flush(); w) co_return w;
      if (r == 1) co_return std::nullopt;
      if (e == SSL_ERROR_WANT_READ) {
        if (auto f = co_await feed(); f) co_return f;
        continue;
      }
      co_return classify(e);
    }
  }

  // Plaintext already decrypted or decryptable from what was received.
  // 0: nothing now; -1: the server ended its side; else bytes appended.
  Result<int, IoFailure> drain(std::string& into) {
    char buf[4096];
    int total = 0;
    for (;;) {
      ERR_clear_error();
      int k = SSL_read(ssl_, buf, sizeof buf);
      if (k > 0) {
        into.append(buf, static_cast<std::size_t>(k));
        total += k;
        continue;
      }
      int e = SSL_get_error(ssl_, k);
      if (e == SSL_ERROR_WANT_READ) return total;
      if (e == SSL_ERROR_ZERO_RETURN) return total > 0 ? total : -1;
      return err(classify(e));
    }
  }

  // Reads raw bytes that are ready on the socket into the session.
  awaitable<std::optional<IoFailure>> feed() {
    char raw[4096];
    boost::system::error_code ec;
    std::size_t n = co_await sock_.async_read_some(asio::buffer(raw), asio::redirect_error(asio::use_awaitable, ec));
    if (n == 0)
      co_return IoFailure{IoFailure::Tls::None, ec ? ec.message() : std::string("the server closed the connection")};
    BIO_write(in_, raw, static_cast<int>(n));
    co_return std::nullopt;
  }

  awaitable<std::optional<IoFailure>> write(const char* p, std::size_t n) {
    std::size_t off = 0;
    while (off < n) {
      ERR_clear_error();
      int k = SSL_write(ssl_, p + off, static_cast<int>(std::min<std::size_t>(n - off, 16384)));
      if (k <= 0) co_return classify(SSL_get_error(ssl_, k));
      off += static_cast<std::size_t>(k);
    }
    co_return co_await flush();
  }

  // The close-notify toward the server.
  awaitable<void> close_notify() {
    (void)SSL_shutdown(ssl_);
    (void)co_await flush();
  }

  // Sends what the session has written, one writer at a time.
  awaitable<std::optional<IoFailure>> flush() {
    int pending = BIO_pending(out_);
    if (pending > 0) {
      std::string data(static_cast<std::size_t>(pending), '\0');
      int k = BIO_read(out_, data.data(), pending);
      data.resize(static_cast<std::size_t>(std::max(k, 0)));
      queue_.push_back(std::move(data));
    }
    if (writing_) co_return std::nullopt;
    writing_ = true;
    while (!queue_.empty()) {
      std::string next = std::move(queue_.front());
      queue_.pop_front();
      boost::system::error_code ec;
      co_await asio::async_write(sock_, asio::buffer(next), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        writing_ = false;
        co_return IoFailure{IoFailure::Tls::None, ec.message()};
      }
    }
    writing_ = false;
    co_return std::nullopt;
  }

 private:
  IoFailure classify(int e) {
    unsigned long code = ERR_peek_error();
    if (ssl_) {
      long vr = SSL_get_verify_result(ssl_);
      if (config_.verifies() && vr != X509_V_OK) {
        ERR_clear_error();
        return IoFailure{IoFailure::Tls::CertificateRejected, X509_verify_cert_error_string(vr)};
      }
    }
    if (code != 0 && ERR_GET_LIB(code) == ERR_LIB_SSL &&
        ERR_GET_REASON(code) == SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED) {
      ERR_clear_error();
      return IoFailure{IoFailure::Tls::CertificateRequired, "certificate required"};
    }
    if (code != 0 || e == SSL_ERROR_SSL) return IoFailure{IoFailure::Tls::Other, openssl_text()};
    return IoFailure{IoFailure::Tls::None, "the connection was closed during the TLS handshake"};
  }
  void drop() {
    if (ssl_) SSL_free(ssl_);  // frees both BIOs
    ssl_ = nullptr;
    in_ = out_ = nullptr;
  }

  tcp::socket& sock_;
  const tls::TlsClientConfig& config_;
  tls::ServerName name_;
  SSL* ssl_ = nullptr;
  BIO* in_ = nullptr;
  BIO* out_ = nullptr;
  std::deque<std::string> queue_;
  bool writing_ = false;
};

using AnswerChannel = rt::Channel<Result<std::uint16_t, AppError>>;

struct ForwarderArgs {
  std::string host;
  std::uint16_t port = 0;
  std::shared_ptr<const tls::TlsClientConfig> config;
  std::shared_ptr<TlsFailureSlot> slot;
  std::shared_ptr<AnswerChannel> answer;
};

// The server's packets of the connect handshake: a resend request with flag
// 0x08 asks for a new TLS handshake before the client sees it. Answers
// whether the relay may begin.
awaitable<bool> watch_handshake(tcp::socket& client, tcp::socket& server, TlsSession& s, TlsFailureSlot& slot) {
  std::string q;
  for (;;) {
    if (q.size() >= 2) {
      std::size_t len = (static_cast<unsigned char>(q[0]) << 8) | static_cast<unsigned char>(q[1]);
      if (len < 8) len = 8;
      if (q.size() >= len) {
        std::string packet = q.substr(0, len);
        q.erase(0, len);
        unsigned char type = static_cast<unsigned char>(packet[4]);
        unsigned char flags = static_cast<unsigned char>(packet[5]);
        if (type == 11 && (flags & 0x08)) {
          if (auto f = co_await s.handshake()) {
            record_tls_failure(slot, *f, true);
            co_return false;
          }
        }
        boost::system::error_code ec;
        co_await asio::async_write(client, asio::buffer(packet), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        if (type == 11) continue;
        if (!q.empty()) {
          co_await asio::async_write(client, asio::buffer(q), asio::redirect_error(asio::use_awaitable, ec));
          if (ec) co_return false;
        }
        co_return true;
      }
    }
    auto drained = s.drain(q);
    if (!drained) {
      record_tls_failure(slot, drained.error(), false);
      co_return false;
    }
    if (*drained < 0) co_return false;
    if (*drained > 0) continue;
    boost::system::error_code ec1, ec2;
    auto ready = co_await (client.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec1)) ||
                           server.async_wait(tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec2)));
    if (ready.index() == 0) {
      if (ec1) co_return false;
      char buf[4096];
      boost::system::error_code ec;
      std::size_t n = client.read_some(asio::buffer(buf), ec);
      if (n == 0) co_return false;
      if (auto f = co_await s.write(buf, n)) co_return false;
    } else {
      if (ec2) co_return false;
      if (auto f = co_await s.feed()) {
        record_tls_failure(slot, *f, false);
        co_return false;
      }
    }
  }
}

awaitable<void> relay(tcp::socket& client, TlsSession& s) {
  auto up = [&]() -> awaitable<void> {
    char buf[8192];
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = co_await client.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
      if (n == 0) break;
      if (co_await s.write(buf, n)) co_return;
    }
    co_await s.close_notify();
  };
  auto down = [&]() -> awaitable<void> {
    std::string data;
    for (;;) {
      data.clear();
      auto d = s.drain(data);
      if (!d || *d < 0) break;
      if (*d == 0) {
        if (co_await s.feed()) break;
        continue;
      }
      boost::system::error_code ec;
      co_await asio::async_write(client, asio::buffer(data), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
  };
  co_await (up() && down());
}

awaitable<void> run_tls_forwarder(ForwarderArgs a) {
  auto ex = co_await asio::this_coro::executor;
  auto answer = [&](Result<std::uint16_t, AppError> r) { return a.answer->try_send(std::move(r)); };
  auto name = tls::server_name_for_host(a.host);
  if (!name) {
    answer(err(AppError::connection(name.error().message, name.error().retriable)));
    co_return;
  }
  // TCP: every address in the resolver's order; the last failure is reported.
  tcp::socket server(ex);
  {
    tcp::resolver resolver(ex);
    boost::system::error_code ec;
    auto found =
        co_await resolver.async_resolve(a.host, std::to_string(a.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      answer(err(AppError::connection(std::string(kNothingAnswered) + ec.message(), true)));
      co_return;
    }
    std::string failure = "could not resolve to any address";
    bool connected = false;
    for (const auto& entry : found) {
      boost::system::error_code cec;
      server = tcp::socket(ex);
      co_await server.async_connect(entry.endpoint(), asio::redirect_error(asio::use_awaitable, cec));
      if (!cec) {
        connected = true;
        break;
      }
      failure = cec.message();
    }
    if (!connected) {
      answer(err(AppError::connection(std::string(kNothingAnswered) + failure, true)));
      co_return;
    }
  }
  TlsSession session(server, *a.config, *name);
  if (auto f = co_await session.handshake()) {
    answer(err(describe_oracle_tls_failure(*f)));
    co_return;
  }
  tcp::acceptor listener(ex);
  boost::system::error_code lec;
  tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  listener.open(loopback.protocol(), lec);
  if (!lec) listener.bind(loopback, lec);
  if (!lec) listener.listen(asio::socket_base::max_listen_connections, lec);
  std::uint16_t port = 0;
  if (!lec) port = listener.local_endpoint(lec).port();
  if (lec) {
    answer(err(AppError::connection(std::string(kNothingAnswered) + lec.message(), true)));
    co_return;
  }
  if (!answer(port)) co_return;

  // Only this user's own loopback socket is taken; any other is closed and
  // the listening goes on within the same window.
  asio::steady_timer window(ex, kAcceptWindow);
  tcp::socket client(ex);
  for (;;) {
    boost::system::error_code aec, tec;
    tcp::socket candidate(ex);
    auto first = co_await (listener.async_accept(candidate, asio::redirect_error(asio::use_awaitable, aec)) ||
                           window.async_wait(asio::redirect_error(asio::use_awaitable, tec)));
    if (first.index() == 1 || aec) co_return;
    boost::system::error_code pec;
    auto peer = candidate.remote_endpoint(pec);
    if (!pec && peer.address().is_loopback() && peer_is_own_user(peer.port(), port)) {
      client = std::move(candidate);
      break;
    }
    candidate.close(pec);
  }
  listener.close(lec);
  if (!co_await watch_handshake(client, server, session, *a.slot)) co_return;
  co_await relay(client, session);
}

void tls_forwarder_thread(ForwarderArgs a) {
  pthread_setname_np(pthread_self(), "oracle-tls");
  auto answer = a.answer;
  try {
    asio::io_context io(1);
    asio::co_spawn(io, run_tls_forwarder(std::move(a)), asio::detached);
    io.run();
  } catch (const std::exception& e) {
    (void)answer->try_send(err(AppError::connection(std::string(kNothingAnswered) + e.what(), true)));
  }
  answer->close();
}

}  // namespace

awaitable<Result<ForwarderEndpoint, AppError>> start_tls_forwarder(std::string host, std::uint16_t port,
                                                                   std::shared_ptr<const tls::TlsClientConfig> config,
                                                                   std::chrono::milliseconds limit) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  while (!host.empty() && host.front() == '[') host.erase(0, 1);
  while (!host.empty() && host.back() == ']') host.pop_back();
  auto answer = std::make_shared<AnswerChannel>(1);
  auto slot = std::make_shared<TlsFailureSlot>();
  try {
    std::thread(tls_forwarder_thread, ForwarderArgs{host, port, std::move(config), slot, answer}).detach();
  } catch (const std::system_error& e) {
    co_return err(AppError::connection(std::string(kNothingAnswered) + e.what(), true));
  }
  // The limit fires a signal the wait watches; an answer already there wins.
  rt::CancelSignal expired;
  timer.async_wait([expired](const boost::system::error_code& ec) {
    if (!ec) expired.cancel();
  });
  auto r = co_await answer->recv(expired);
  timer.cancel();
  std::optional<Result<std::uint16_t, AppError>> got;
  if (r) {
    got = std::move(*r);
  } else if (auto ready = answer->try_recv()) {
    got = std::move(*ready);
  } else if (r.error() == rt::WaitError::cancelled) {
    answer->close();
    co_return err(AppError::connection(std::string(kServerDidNotAnswer), true));
  }
  answer->close();
  if (!got) co_return err(AppError::internal(std::string(kTLSForwarderStoppedBefore)));
  if (!*got) co_return err(std::move(got->error()));
  co_return ForwarderEndpoint{"127.0.0.1", **got, std::move(slot)};
}

}  // namespace qv::driver::oracle
