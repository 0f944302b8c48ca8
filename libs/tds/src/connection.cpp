// Connection set-up, requests and result streams.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "connection_internal.h"
#include "qv/secrets/secret_text.h"
#include "qv/tds/encode.h"
#include "qv/tds/log.h"
#include "qv/tds/text.h"
#include "messages.h"

namespace qv::tds {

namespace asio = boost::asio;
using asio::awaitable;
using namespace asio::experimental::awaitable_operators;

// ---- the socket, watched or parked ----

Connection::~Connection() {
  if (parked >= 0) ::close(parked);
}

asio::ip::tcp::socket& Connection::socket() {
  if (parked >= 0) {
    boost::system::error_code ec;
    sock.assign(parked_protocol, parked, ec);
    // A reactor that cannot watch it any more leaves the socket closed, and
    // its next operation fails as on a closed socket.
    if (ec) ::close(parked);
    parked = -1;
  }
  return sock;
}

bool Connection::park() {
  if (parked >= 0) return true;
  if (tls || !sock.is_open()) return false;
  boost::system::error_code ec;
  const auto local = sock.local_endpoint(ec);
  if (ec) return false;
  const int fd = sock.release(ec);
  if (ec) return false;
  parked_protocol = local.protocol();
  parked = fd;
  return true;
}

std::size_t Connection::read_waiting(std::uint8_t* p, std::size_t n, boost::system::error_code& ec) {
  if (parked < 0) {
    // Watched: a non-blocking read of the socket itself. One that finds
    // bytes parks the descriptor for the reads after it.
    if (!sock.non_blocking()) sock.non_blocking(true, ec);
    // A socket that refuses the non-blocking mode is read the asynchronous way only.
    if (ec) {
      ec = asio::error::would_block;
      return 0;
    }
    const std::size_t got = sock.read_some(asio::buffer(p, n), ec);
    if (got > 0) park();
    return got;
  }
  for (;;) {
    const ssize_t k = ::recv(parked, p, n, MSG_DONTWAIT);
    if (k > 0) {
      ec = {};
      return static_cast<std::size_t>(k);
    }
    if (k == 0) {
      ec = asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    ec = boost::system::error_code(errno, asio::error::get_system_category());
    return 0;
  }
}

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
const char* kConn = target::connection;

TdsError io_error(const boost::system::error_code& ec) {
  IoKind k = IoKind::Other;
  if (ec == asio::error::eof) k = IoKind::UnexpectedEof;
  else if (ec == asio::error::broken_pipe) k = IoKind::BrokenPipe;
  else if (ec == asio::error::connection_reset) k = IoKind::ConnectionReset;
  else if (ec == asio::error::operation_aborted) k = IoKind::Interrupted;
  else if (ec == asio::error::timed_out) k = IoKind::TimedOut;
  return TdsError::io(k, ec.message());
}

qv::rt::Clock& clock_of(const Connection& c) { return c.clock ? *c.clock : qv::rt::system_clock(); }

Result<void, TdsError> guard(const Connection& c) {
  if (c.write_in_progress) return err(TdsError::protocol(kCancelledWriteText));
  if (*c.out_of_sync) return err(TdsError::protocol(kOutOfSyncText));
  return {};
}

// ---- transport ----

// A write the socket takes no byte of fails as "End of file" on the request
// path and as "write zero" on the path of the login record, each as its own
// send names it.
awaitable<Result<void, TdsError>> write_raw(Connection& c, const std::uint8_t* p, std::size_t n, bool secret = false) {
  if (n == 0) co_return Result<void, TdsError>{};
  auto [ec, k] = co_await asio::async_write(c.socket(), asio::buffer(p, n), use_tuple);
  if (ec) co_return err(io_error(ec));
  if (k != n) co_return err(TdsError::io(IoKind::WriteZero, secret ? msg::kWriteZero : msg::kEndFile));
  co_return Result<void, TdsError>{};
}

// Pushes out every record the TLS engine has pending.
awaitable<Result<void, TdsError>> flush_tls(Connection& c, bool secret = false) {
  while (c.tls && BIO_pending(c.tls->net_out) > 0) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(BIO_pending(c.tls->net_out)));
    int k = BIO_read(c.tls->net_out, out.data(), static_cast<int>(out.size()));
    if (k <= 0) break;
    auto r = co_await write_raw(c, out.data(), static_cast<std::size_t>(k), secret);
    if (!r) co_return r;
  }
  co_return Result<void, TdsError>{};
}

awaitable<Result<void, TdsError>> write_bytes(Connection& c, const std::uint8_t* p, std::size_t n,
                                              bool secret = false) {
  if (!c.tls) co_return co_await write_raw(c, p, n, secret);
  std::size_t off = 0;
  while (off < n) {
    int k = SSL_write(c.tls->ssl.get(), p + off, static_cast<int>(n - off));
    if (k <= 0) co_return err(TdsError::io(IoKind::InvalidData, detail::openssl_error_text()));
    off += static_cast<std::size_t>(k);
  }
  co_return co_await flush_tls(c, secret);
}

// Reads more plaintext into the receive buffer: the count added, 0 at the end.
awaitable<Result<std::size_t, TdsError>> read_more(Connection& c) {
  if (!c.tls) {
    // Bytes already waiting are taken at once: an asynchronous read that
    // completes on the spot is still queued as a new handler, which wakes
    // another of the runtime's threads to run it. Every sixteenth read lets
    // the other work of its thread in first (a mebibyte apart), queued as
    // this one's continuation so that no other thread is woken for it.
    if (++c.reads_in_place >= 16) {
      c.reads_in_place = 0;
      co_await asio::defer(co_await asio::this_coro::executor, asio::use_awaitable);
    }
    std::uint8_t* buf = c.rx.prepare(65536);
    boost::system::error_code now;
    const std::size_t got = c.read_waiting(buf, 65536, now);
    if (got > 0) {
      c.rx.commit(got);
      co_return got;
    }
    if (now != asio::error::would_block && now != asio::error::try_again) {
      c.rx.commit(0);
      if (now == asio::error::eof || !now) co_return std::size_t{0};
      co_return err(io_error(now));
    }
    c.reads_in_place = 0;
    auto [ec, n] = co_await c.socket().async_read_some(asio::buffer(buf, 65536), use_tuple);
    c.rx.commit(n);
    if (n > 0) co_return n;
    if (ec == asio::error::eof || !ec) co_return std::size_t{0};
    co_return err(io_error(ec));
  }
  for (;;) {
    std::uint8_t* buf = c.rx.prepare(16384);
    int k = SSL_read(c.tls->ssl.get(), buf, 16384);
    if (k > 0) {
      c.rx.commit(static_cast<std::size_t>(k));
      co_return static_cast<std::size_t>(k);
    }
    c.rx.commit(0);
    int e = SSL_get_error(c.tls->ssl.get(), k);
    if (e == SSL_ERROR_ZERO_RETURN) co_return std::size_t{0};
    if (e != SSL_ERROR_WANT_READ) co_return err(TdsError::io(IoKind::InvalidData, detail::openssl_error_text()));
    auto fl = co_await flush_tls(c);
    if (!fl) co_return err(std::move(fl.error()));
    std::uint8_t net[16384];
    auto [ec, n] = co_await c.socket().async_read_some(asio::buffer(net, sizeof net), use_tuple);
    if (n > 0) BIO_write(c.tls->net_in, net, static_cast<int>(n));
    if (n == 0) {
      if (ec == asio::error::eof || !ec) co_return std::size_t{0};
      co_return err(io_error(ec));
    }
  }
}

// The next packet of the stream, nothing at its end. Every packet read sets
// the answer-read flag from its status.
awaitable<Result<std::optional<Packet>, TdsError>> read_packet(Connection& c) {
  for (;;) {
    auto p = c.eof ? c.rx.next_at_end() : c.rx.next();
    if (!p) co_return err(std::move(p.error()));
    if (*p) {
      c.dec.set_answer_read((*p)->header.status == kStatusEom);
      co_return std::move(*p);
    }
    if (c.eof) co_return std::optional<Packet>{};
    auto n = co_await read_more(c);
    if (!n) co_return err(std::move(n.error()));
    if (*n == 0) c.eof = true;
  }
}

// Reads one packet into the payload buffer: false at the end of the stream.
// The whole packets already received after it go in too, up to the last of
// the message and about 64 KiB: a token cut by the buffer's end is decoded
// again (after an unwound NeedMore) once per refill instead of once for
// every packet. A malformed packet is left for the next read to report.
awaitable<Result<bool, TdsError>> pump(Connection& c) {
  auto p = co_await read_packet(c);
  if (!p) co_return err(std::move(p.error()));
  if (!*p) co_return false;
  bool last = (*p)->header.status == kStatusEom;
  std::size_t added = (*p)->payload.size();
  c.dec.buffer().append(std::move((*p)->payload));
  constexpr std::size_t kRefill = 64 * 1024;
  while (!last && added < kRefill) {
    auto more = c.rx.next();
    if (!more || !*more) break;
    last = (*more)->header.status == kStatusEom;
    c.dec.set_answer_read(last);
    added += (*more)->payload.size();
    c.dec.buffer().append(std::move((*more)->payload));
  }
  co_return true;
}

awaitable<Result<void, TdsError>> write_packets(Connection& c, PacketType type, std::uint8_t id,
                                                const std::uint8_t* msg, std::size_t n) {
  const bool secret = type == PacketType::TDSv7Login;
  std::size_t max = c.packet_size() - 8;
  std::size_t off = 0;
  while (off < n) {
    std::size_t k = std::min(max, n - off);
    // Packets are assembled in wiping buffers: a LOGIN7 packet holds the
    // scrambled password.
    SecretBuffer pk(k + 8);
    PacketHeader h;
    h.type = type;
    h.status = off + k == n ? kStatusEom : kStatusNormal;
    h.length = static_cast<std::uint16_t>(k + 8);
    h.id = id;
    write_packet_header(h, pk.data());
    std::memcpy(pk.data() + 8, msg + off, k);
    QV_TDS_LOG(LogLevel::Trace, kConn, "Sending a packet (" + std::to_string(k + 8) + " bytes)");
    c.dec.set_answer_read(false);
    auto r = co_await write_bytes(c, pk.data(), pk.size(), secret);
    if (!r) co_return r;
    off += k;
  }
  co_return Result<void, TdsError>{};
}

awaitable<Result<void, TdsError>> send_message(Connection& c, PacketType type, std::uint8_t id, const std::uint8_t* msg,
                                               std::size_t n) {
  auto g = guard(c);
  if (!g) co_return g;
  c.dec.set_answer_read(false);
  c.write_in_progress = true;
  auto r = co_await write_packets(c, type, id, msg, n);
  if (!r) co_return r;
  auto f = co_await flush_tls(c);
  if (!f) co_return f;
  c.write_in_progress = false;
  co_return Result<void, TdsError>{};
}

// ---- TLS handshakes ----

// Moves payload bytes of PRELOGIN packets from the socket into the engine.
// False when the stream ended (or an empty PRELOGIN packet came), which the
// handshake reports as its end.
awaitable<Result<bool, TdsError>> feed_wrapped(Connection& c) {
  for (;;) {
    std::size_t pos = 0;
    bool fed = false;
    while (pos < c.hs_raw.size()) {
      if (c.hs_remaining == 0) {
        if (c.hs_raw.size() - pos < 8) break;
        auto h = read_packet_header(c.hs_raw.data() + pos);
        if (!h) co_return err(TdsError::io(IoKind::InvalidData, h.error().display()));
        if (h->type != PacketType::PreLogin)
          co_return err(TdsError::io(IoKind::InvalidData, msg::kExpectedPreLoginPacket));
        if (h->length < 8) co_return err(TdsError::io(IoKind::InvalidData, msg::kPreLoginPacketLength));
        pos += 8;
        c.hs_remaining = h->length - 8u;
        QV_TDS_LOG(LogLevel::Trace, target::tls, "Reading packet of " + std::to_string(c.hs_remaining) + " bytes");
        if (c.hs_remaining == 0) {
          c.hs_raw.erase(c.hs_raw.begin(), c.hs_raw.begin() + static_cast<std::ptrdiff_t>(pos));
          co_return false;
        }
        continue;
      }
      std::size_t k = std::min(c.hs_remaining, c.hs_raw.size() - pos);
      BIO_write(c.tls->net_in, c.hs_raw.data() + pos, static_cast<int>(k));
      pos += k;
      c.hs_remaining -= k;
      fed = true;
    }
    c.hs_raw.erase(c.hs_raw.begin(), c.hs_raw.begin() + static_cast<std::ptrdiff_t>(pos));
    if (fed) co_return true;
    std::uint8_t net[16384];
    auto [ec, n] = co_await c.socket().async_read_some(asio::buffer(net, sizeof net), use_tuple);
    c.hs_raw.insert(c.hs_raw.end(), net, net + n);
    if (n == 0) {
      if (ec == asio::error::eof || !ec) co_return false;
      co_return err(io_error(ec));
    }
  }
}

awaitable<Result<void, TdsError>> tls_handshake(Connection& c, const Config& cfg, bool wrapped) {
  auto setup = detail::make_tls_client(cfg);
  if (!setup) co_return err(std::move(setup.error()));
  c.tls = std::move(*setup);
  SSL* ssl = c.tls->ssl.get();
  auto rejected = [&]() -> std::optional<TdsError> {
    if (cfg.trusts_any_cert()) return std::nullopt;
    long vr = SSL_get_verify_result(ssl);
    X509* leaf = SSL_get0_peer_certificate(ssl);
    bool v1 = leaf && X509_get_version(leaf) != X509_VERSION_3;
    if (vr != X509_V_OK) return TdsError::tls(detail::certificate_rejection(X509_verify_cert_error_string(vr), v1));
    if (v1) return TdsError::tls(detail::certificate_rejection(msg::kCertificateNotX509, true));
    return std::nullopt;
  };
  for (;;) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    int e = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl, r);
    if (BIO_pending(c.tls->net_out) > 0) {
      std::vector<std::uint8_t> flight(8);
      std::vector<std::uint8_t> rec(static_cast<std::size_t>(BIO_pending(c.tls->net_out)));
      int k = BIO_read(c.tls->net_out, rec.data(), static_cast<int>(rec.size()));
      flight.insert(flight.end(), rec.begin(), rec.begin() + std::max(k, 0));
      if (wrapped) {
        if (flight.size() > 65535)
          co_return err(TdsError::io(IoKind::InvalidData, msg::kTLSHandshakeFlight + std::to_string(flight.size() - 8) +
                                                              msg::kBytesDoesNotFit));
        PacketHeader h;
        h.type = PacketType::PreLogin;
        h.status = kStatusEom;
        h.length = static_cast<std::uint16_t>(flight.size());
        write_packet_header(h, flight.data());
        QV_TDS_LOG(LogLevel::Trace, target::tls, "Writing a packet of " + std::to_string(flight.size()) + " bytes");
        auto w = co_await write_raw(c, flight.data(), flight.size());
        if (!w) co_return w;
      } else {
        auto w = co_await write_raw(c, flight.data() + 8, flight.size() - 8);
        if (!w) co_return w;
      }
    }
    if (r == 1) break;
    if (e == SSL_ERROR_WANT_READ) {
      if (wrapped) {
        auto f = co_await feed_wrapped(c);
        if (!f) co_return err(std::move(f.error()));
        if (!*f) co_return err(TdsError::io(IoKind::UnexpectedEof, msg::kTlsHandshakeEof));
      } else {
        std::uint8_t net[16384];
        auto [ec, n] = co_await c.socket().async_read_some(asio::buffer(net, sizeof net), use_tuple);
        if (n == 0) {
          if (ec == asio::error::eof || !ec) co_return err(TdsError::io(IoKind::UnexpectedEof, msg::kTlsHandshakeEof));
          co_return err(io_error(ec));
        }
        BIO_write(c.tls->net_in, net, static_cast<int>(n));
      }
      continue;
    }
    if (auto rej = rejected()) co_return err(std::move(*rej));
    co_return err(TdsError::io(IoKind::InvalidData, detail::openssl_error_text()));
  }
  if (auto rej = rejected()) co_return err(std::move(*rej));
  if (wrapped && !c.hs_raw.empty()) {
    // What followed the last PRELOGIN packet already travels bare.
    BIO_write(c.tls->net_in, c.hs_raw.data(), static_cast<int>(c.hs_raw.size()));
    c.hs_raw.clear();
  }
  co_return Result<void, TdsError>{};
}

// ---- login ----

awaitable<Result<void, TdsError>> await_login_done(Connection& c) {
  std::optional<TdsError> held_error;
  std::optional<TdsError> routing;
  c.dec.reset_for_answer();
  for (;;) {
    auto step = c.dec.next(c.eof);
    if (auto* t = std::get_if<ServerToken>(&step)) {
      if (auto* e = std::get_if<TokError>(t)) {
        if (!held_error) held_error = TdsError::from_server(e->error);
      } else if (auto* env = std::get_if<TokenEnvChange>(t); env && env->kind == TokenEnvChange::Kind::Routing) {
        routing = TdsError::routing(env->new_text, env->port);
      } else if (std::holds_alternative<TokDone>(*t)) {
        if (held_error) co_return err(std::move(*held_error));
        if (routing) co_return err(std::move(*routing));
        co_return Result<void, TdsError>{};
      }
      continue;
    }
    if (std::holds_alternative<TokenDecoder::End>(step)) co_return err(TdsError::protocol(msg::kNeverGotDONEToken));
    if (auto* e = std::get_if<TdsError>(&step)) co_return err(std::move(*e));
    auto need = std::get<TokenDecoder::Wait>(step).needed;
    while (c.dec.buffer().size() < need && !c.eof) {
      auto p = co_await pump(c);
      if (!p) {
        c.dec.finish();
        co_return err(TdsError::io(IoKind::BrokenPipe, p.error().display()));
      }
    }
  }
}

awaitable<Result<std::unique_ptr<Connection>, TdsError>> open_tds_connection(Config cfg, asio::ip::tcp::socket sock) {
  auto c = std::make_unique<Connection>(std::move(sock));
  c->clock = cfg.clock;
  if (cfg.encryption == EncryptionLevel::Strict) {
    QV_TDS_LOG(LogLevel::Debug, kConn, "Performing a TLS handshake (TDS 8.0 strict)");
    auto t = co_await tls_handshake(*c, cfg, false);
    if (!t) co_return err(std::move(t.error()));
    QV_TDS_LOG(LogLevel::Debug, kConn, "TLS handshake successful");
  }
  QV_TDS_LOG(LogLevel::Debug, kConn, "Handshake stage: sending TDS prelogin");
  PreloginRecord mine = new_prelogin_record();
  mine.encryption = cfg.encryption;
  mine.instance = cfg.instance_name;
  mine.fed_auth_required = cfg.credentials.kind == Credentials::Kind::FederatedToken;
  std::vector<std::uint8_t> pre;
  encode_prelogin(mine, pre);
  auto s = co_await send_message(*c, PacketType::PreLogin, c->counter++, pre.data(), pre.size());
  if (!s) co_return err(std::move(s.error()));
  std::vector<std::uint8_t> answer;
  for (;;) {
    auto p = co_await read_packet(*c);
    if (!p) co_return err(std::move(p.error()));
    if (!*p) break;
    answer.insert(answer.end(), (*p)->payload.begin(), (*p)->payload.end());
    if ((*p)->header.status == kStatusEom) break;
  }
  auto theirs = decode_prelogin(answer.data(), answer.size());
  if (!theirs) co_return err(std::move(theirs.error()));
  auto inst = check_instance(cfg.instance_name, *theirs);
  if (!inst) co_return err(std::move(inst.error()));
  auto level = negotiate_encryption(cfg.encryption, theirs->encryption);
  if (!level) co_return err(std::move(level.error()));
  QV_TDS_LOG(
      LogLevel::Debug, kConn,
      std::string("Handshake stage: prelogin complete, negotiated encryption = ") + encryption_level_name(*level));
  switch (*level) {
    case EncryptionLevel::NotSupported:
      QV_TDS_LOG(LogLevel::Warn, kConn,
                 "TLS encryption is not enabled. All traffic including the login credentials are not encrypted.");
      break;
    case EncryptionLevel::Strict:
      QV_TDS_LOG(LogLevel::Trace, kConn, "Already in a TLS stream (TDS 8.0 strict), skipping handshake.");
      break;
    default: {
      QV_TDS_LOG(LogLevel::Debug, kConn, "Performing a TLS handshake");
      c->rx.clear();
      auto t = co_await tls_handshake(*c, cfg, true);
      if (!t) co_return err(std::move(t.error()));
      QV_TDS_LOG(LogLevel::Debug, kConn, "TLS handshake successful");
      break;
    }
  }
  QV_TDS_LOG(LogLevel::Debug, kConn, "Handshake stage: sending login");
  Login7Record rec;
  rec.host_name = cfg.workstation_name ? *cfg.workstation_name : computer_name();
  if (cfg.database) rec.database = *cfg.database;
  if (cfg.host) rec.server_name = *cfg.host;
  if (cfg.application_name) rec.app_name = *cfg.application_name;
  if (cfg.read_only_intent) rec.type_flags = 0x20;
  if (cfg.packet_size) rec.packet_size = *cfg.packet_size;
  switch (cfg.credentials.kind) {
    case Credentials::Kind::SqlLogin:
      rec.user_name = cfg.credentials.user_name;
      rec.password = shrink_secret_bytes(SecretBuffer(cfg.credentials.secret));
      break;
    case Credentials::Kind::FederatedToken: {
      rec.option_flags_3 |= 0x10;
      FedAuthExtension fa;
      fa.token = shrink_secret_bytes(SecretBuffer(cfg.credentials.secret));
      fa.echo = theirs->fed_auth_required;
      fa.nonce = theirs->nonce;
      rec.federated_authentication = std::move(fa);
      break;
    }
    case Credentials::Kind::NoCredentials: break;
  }
  {
    SecretBuffer login = encode_login7(std::move(rec));
    auto sent = co_await send_message(*c, PacketType::TDSv7Login, c->counter++, login.data(), login.size());
    // The configuration's copy of the secret goes once the send is over.
    cfg.credentials.secret = SecretBuffer();
    if (!sent) co_return err(std::move(sent.error()));
  }
  if (*level == EncryptionLevel::Off) {
    QV_TDS_LOG(LogLevel::Warn, kConn, "Turning TLS off after a login. All traffic from here on is not encrypted.");
    c->tls.reset();
    c->rx.clear();
  }
  auto done = co_await await_login_done(*c);
  if (!done) co_return err(std::move(done.error()));
  QV_TDS_LOG(LogLevel::Debug, kConn, "Handshake stage: login complete");
  c->command_timeout = cfg.command_timeout;
  co_return std::move(c);
}

awaitable<Result<void, TdsError>> flush_unread_packets(Connection& c) {
  auto g = guard(c);
  if (!g) co_return g;
  // Packets read ahead of the decoder (every segment after the one it is
  // in) were not handled either.
  for (std::size_t i = 1; i < c.dec.buffer().segments().size(); ++i)
    QV_TDS_LOG(LogLevel::Warn, kConn, "Flushing unhandled packet from the wire. Please consume your streams!");
  c.dec.buffer().clear();
  c.dec.reset_for_answer();
  c.dec.set_mid_token(!c.dec.answer_read());
  if (!c.dec.answer_read()) {
    for (;;) {
      auto p = co_await read_packet(c);
      if (!p) {
        c.write_in_progress = true;
        co_return err(std::move(p.error()));
      }
      if (!*p) break;
      QV_TDS_LOG(LogLevel::Warn, kConn, "Flushing unhandled packet from the wire. Please consume your streams!");
      if ((*p)->header.status == kStatusEom) break;
    }
  }
  c.dec.set_mid_token(false);
  co_return Result<void, TdsError>{};
}

}  // namespace

std::string duration_text(Duration d) {
  auto ns = static_cast<unsigned long long>(d.count());
  auto frac = [](unsigned long long whole, unsigned long long part, int digits) {
    std::string s = std::to_string(whole);
    if (part == 0) return s;
    char b[16];
    std::snprintf(b, sizeof b, "%0*llu", digits, part);
    std::string f(b);
    while (!f.empty() && f.back() == '0') f.pop_back();
    return s + "." + f;
  };
  if (ns >= 1000000000ull) return frac(ns / 1000000000ull, ns % 1000000000ull, 9) + "s";
  if (ns >= 1000000ull) return frac(ns / 1000000ull, ns % 1000000ull, 6) + "ms";
  if (ns >= 1000ull) return frac(ns / 1000ull, ns % 1000ull, 3) + "\xC2\xB5s";
  return std::to_string(ns) + "ns";
}

std::vector<std::uint8_t> sql_batch_message(std::string_view sql, std::uint64_t transaction) {
  std::vector<std::uint8_t> m;
  m.reserve(22 + sql.size() * 2);
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put32(22);
  put32(18);
  m.push_back(2);
  m.push_back(0);
  for (int i = 0; i < 8; ++i) m.push_back(static_cast<std::uint8_t>(transaction >> (8 * i)));
  put32(1);
  append_utf16le(sql, m);
  return m;
}

// ---- result stream ----

struct ResultStream::State {
  Connection* c = nullptr;
  std::optional<Duration> bound;
  std::optional<qv::rt::Clock::SteadyTime> deadline;
  std::optional<std::variant<ServerToken, TdsError>> look;
  bool ended = false;
  Columns current;
  std::optional<std::size_t> index;

  // One packet into the payload buffer, under the command time-out.
  awaitable<Result<bool, TdsError>> pump_guarded() {
    if (!bound) co_return co_await pump(*c);
    auto& clock = clock_of(*c);
    if (!deadline) {
      auto now = clock.steady_now();
      auto max = qv::rt::Clock::SteadyTime::max() - now;
      deadline = *bound > max ? now + std::chrono::seconds(946080000) : now + *bound;
    }
    auto r = co_await (pump(*c) || clock.sleep_until(*deadline));
    if (r.index() == 0) co_return std::get<0>(std::move(r));
    deadline.reset();
    *c->out_of_sync = true;
    co_return err(
        TdsError::io(IoKind::TimedOut, msg::kServerDidNotSend + duration_text(*bound) + msg::kServerMayHaveStalled));
  }

  // The next token of the answer, nothing at its end.
  awaitable<Result<std::optional<ServerToken>, TdsError>> poll() {
    for (;;) {
      auto step = c->dec.next(c->eof);
      if (auto* t = std::get_if<ServerToken>(&step)) {
        deadline.reset();
        co_return std::optional<ServerToken>(std::move(*t));
      }
      if (std::holds_alternative<TokenDecoder::End>(step)) {
        deadline.reset();
        ended = true;
        co_return std::optional<ServerToken>{};
      }
      if (auto* e = std::get_if<TdsError>(&step)) {
        deadline.reset();
        ended = true;
        co_return err(std::move(*e));
      }
      auto need = std::get<TokenDecoder::Wait>(step).needed;
      while (c->dec.buffer().size() < need && !c->eof) {
        auto p = co_await pump_guarded();
        if (!p) {
          if (p.error().kind == ErrorKind::Io && p.error().io_kind == IoKind::TimedOut)
            co_return err(std::move(p.error()));
          c->dec.finish();
          ended = true;
          co_return err(TdsError::io(IoKind::BrokenPipe, p.error().display()));
        }
      }
    }
  }

  awaitable<Result<std::optional<ServerToken>, TdsError>> next_token() {
    if (look) {
      auto v = std::move(*look);
      look.reset();
      if (auto* e = std::get_if<TdsError>(&v)) co_return err(std::move(*e));
      co_return std::optional<ServerToken>(std::move(std::get<ServerToken>(v)));
    }
    if (ended) co_return std::optional<ServerToken>{};
    co_return co_await poll();
  }
};

ResultStream::ResultStream(std::unique_ptr<State> s) : s_(std::move(s)) {}
ResultStream::ResultStream(ResultStream&&) noexcept = default;
ResultStream& ResultStream::operator=(ResultStream&&) noexcept = default;
ResultStream::~ResultStream() = default;

Task<void> ResultStream::advance_to_metadata() {
  for (;;) {
    if (!s_->look) {
      if (s_->ended) co_return Result<void, TdsError>{};
      auto r = co_await s_->poll();
      if (!r) s_->look = std::move(r.error());
      else if (!*r) co_return Result<void, TdsError>{};
      else s_->look = std::move(**r);
    }
    if (auto* e = std::get_if<TdsError>(&*s_->look)) co_return err(*e);
    if (std::holds_alternative<TokColMetaData>(std::get<ServerToken>(*s_->look))) co_return Result<void, TdsError>{};
    s_->look.reset();
  }
}

bool ResultStream::next_row_into(std::vector<ColumnValue>& cells) {
  if (s_->look || s_->ended || !s_->current) return false;
  if (!s_->c->dec.next_row_into(cells)) return false;
  s_->deadline.reset();
  return true;
}

std::size_t ResultStream::peek_row(std::vector<CellView>& cells) {
  if (s_->look || s_->ended || !s_->current) return 0;
  return s_->c->dec.peek_row(cells);
}

void ResultStream::take_row(std::size_t bytes) {
  s_->c->dec.take_row(bytes);
  s_->deadline.reset();
}

std::size_t ResultStream::take_viewed_rows(std::vector<CellView>& cells, std::size_t most, RowTaker take,
                                           void* context) {
  if (s_->look || s_->ended || !s_->current) return 0;
  const std::size_t taken = s_->c->dec.take_viewed_rows(cells, most, take, context);
  if (taken != 0) s_->deadline.reset();
  return taken;
}

Task<std::optional<ResultItem>> ResultStream::next() {
  for (;;) {
    Result<std::optional<ServerToken>, TdsError> t = std::optional<ServerToken>{};
    if (!s_->look && !s_->ended) {
      // Tokens already received are taken without a suspension.
      auto step = s_->c->dec.next(s_->c->eof);
      if (auto* tk = std::get_if<ServerToken>(&step)) {
        s_->deadline.reset();
        if (auto* r = std::get_if<TokenRow>(tk); r && s_->current)
          co_return std::optional<ResultItem>(ResultRow{std::move(r->data), s_->current, *s_->index});
        t = std::optional<ServerToken>(std::move(*tk));
      } else if (std::holds_alternative<TokenDecoder::End>(step)) {
        s_->deadline.reset();
        s_->ended = true;
      } else if (auto* e = std::get_if<TdsError>(&step)) {
        s_->deadline.reset();
        s_->ended = true;
        t = qv::err(std::move(*e));
      } else {
        t = co_await s_->poll();
      }
    } else {
      t = co_await s_->next_token();
    }
    if (!t) co_return err(std::move(t.error()));
    if (!*t) co_return std::optional<ResultItem>{};
    if (auto* m = std::get_if<TokColMetaData>(&**t)) {
      auto cols = std::make_shared<std::vector<ResultColumn>>();
      cols->reserve(m->meta->columns.size());
      for (const auto& col : m->meta->columns) cols->push_back(ResultColumn{col.col_name, column_type_of(col.base.ty)});
      s_->current = cols;
      s_->index = s_->index ? *s_->index + 1 : 0;
      co_return std::optional<ResultItem>(ResultSetHeader{s_->current, *s_->index});
    }
    if (auto* r = std::get_if<TokenRow>(&**t)) {
      if (!s_->current) co_return err(TdsError::protocol(msg::kROWTokenArrivedBefore));
      co_return std::optional<ResultItem>(ResultRow{std::move(r->data), s_->current, *s_->index});
    }
  }
}

Task<std::vector<std::vector<ResultRow>>> ResultStream::collect_result_sets() {
  std::vector<std::vector<ResultRow>> sets;
  std::optional<std::vector<ResultRow>> cur;
  for (;;) {
    auto item = co_await next();
    if (!item) co_return err(std::move(item.error()));
    if (!*item) break;
    if (std::holds_alternative<ResultSetHeader>(**item)) {
      if (cur) sets.push_back(std::move(*cur));
      cur.emplace();
    } else {
      if (!cur) cur.emplace();
      cur->push_back(std::get<ResultRow>(std::move(**item)));
    }
  }
  if (cur) sets.push_back(std::move(*cur));
  co_return sets;
}

Task<std::vector<ResultRow>> ResultStream::first_result_set() {
  auto sets = co_await collect_result_sets();
  if (!sets) co_return err(std::move(sets.error()));
  if (sets->empty()) co_return std::vector<ResultRow>{};
  co_return std::move(sets->front());
}

// ---- rows ----

std::optional<std::size_t> column_index(const ResultRow& row, std::string_view name) {
  if (!row.columns) return std::nullopt;
  for (std::size_t i = 0; i < row.columns->size(); ++i)
    if ((*row.columns)[i].name == name) return i;
  return std::nullopt;
}

Result<const ColumnValue*, TdsError> row_cell(const ResultRow& row, std::size_t index) {
  if (!row.columns || index >= row.columns->size())
    return err(TdsError::protocol(msg::kCouldNotFindColumn + std::to_string(index)));
  if (index >= row.cells.size()) return err(TdsError::protocol(msg::kRowHasNoData + std::to_string(index)));
  return &row.cells[index];
}

Result<std::optional<std::int32_t>, TdsError> row_i32(const ResultRow& row, std::size_t index) {
  auto c = row_cell(row, index);
  if (!c) return err(std::move(c.error()));
  const ColumnValue& v = **c;
  if (v.kind == ValueKind::I32)
    return v.is_null() ? std::optional<std::int32_t>{} : std::optional<std::int32_t>(v.get<ValueKind::I32>());
  if (v.kind == ValueKind::I16)
    return v.is_null() ? std::optional<std::int32_t>{} : std::optional<std::int32_t>(v.get<ValueKind::I16>());
  return err(TdsError::conversion(msg::kCannotInterpret + value_text(v) + msg::kI32Value));
}

Result<std::optional<std::string_view>, TdsError> row_text(const ResultRow& row, std::size_t index) {
  auto c = row_cell(row, index);
  if (!c) return err(std::move(c.error()));
  return value_as_text(**c);
}

// ---- client ----

TdsClient::TdsClient(std::unique_ptr<Connection> c) : c_(std::move(c)) {}
TdsClient::TdsClient(TdsClient&&) noexcept = default;
TdsClient& TdsClient::operator=(TdsClient&&) noexcept = default;
TdsClient::~TdsClient() = default;

Task<TdsClient> TdsClient::connect(Config config, asio::ip::tcp::socket socket) {
  auto timeout = config.handshake_timeout;
  qv::rt::Clock& clock = config.clock ? *config.clock : qv::rt::system_clock();
  if (!timeout) {
    auto c = co_await open_tds_connection(std::move(config), std::move(socket));
    if (!c) co_return err(std::move(c.error()));
    co_return TdsClient(std::move(*c));
  }
  auto r = co_await (open_tds_connection(std::move(config), std::move(socket)) || clock.sleep_for(*timeout));
  if (r.index() == 0) {
    auto c = std::get<0>(std::move(r));
    if (!c) co_return err(std::move(c.error()));
    co_return TdsClient(std::move(*c));
  }
  co_return err(TdsError::io(IoKind::TimedOut, msg::kConnectionHandshakePreloginTLS + duration_text(*timeout) +
                                                   msg::kServerAcceptedTCPConnection));
}

Task<ResultStream> TdsClient::send_sql_batch(std::string_view sql) {
  auto f = co_await flush_unread_packets(*c_);
  if (!f) co_return err(std::move(f.error()));
  std::uint8_t id = c_->counter++;
  auto msg = sql_batch_message(sql, c_->dec.transaction());
  auto s = co_await send_message(*c_, PacketType::SQLBatch, id, msg.data(), msg.size());
  if (!s) co_return err(std::move(s.error()));
  c_->dec.reset_for_answer();
  auto st = std::make_unique<ResultStream::State>();
  st->c = c_.get();
  st->bound = c_->command_timeout;
  ResultStream rs(std::move(st));
  auto a = co_await rs.advance_to_metadata();
  if (!a) co_return err(std::move(a.error()));
  co_return std::move(rs);
}

Task<ResultStream> TdsClient::execute(std::string_view sql, std::vector<ColumnValue> args) {
  auto f = co_await flush_unread_packets(*c_);
  if (!f) co_return err(std::move(f.error()));
  std::vector<RpcParam> params;
  params.push_back(RpcParam{"stmt", 0, ColumnValue::of<ValueKind::String>(std::string(sql))});
  std::string decl;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) decl += ",";
    decl += "@P" + std::to_string(i + 1) + " " + declared_type_name(args[i]);
  }
  params.push_back(RpcParam{"params", 0, ColumnValue::of<ValueKind::String>(decl)});
  for (std::size_t i = 0; i < args.size(); ++i)
    params.push_back(RpcParam{"@P" + std::to_string(i + 1), 0, std::move(args[i])});
  auto msg = encode_rpc_request(10, 0, std::move(params), c_->dec.transaction());
  if (!msg) co_return err(std::move(msg.error()));
  std::uint8_t id = c_->counter++;
  auto s = co_await send_message(*c_, PacketType::Rpc, id, msg->data(), msg->size());
  if (!s) co_return err(std::move(s.error()));
  c_->dec.reset_for_answer();
  auto st = std::make_unique<ResultStream::State>();
  st->c = c_.get();
  st->bound = c_->command_timeout;
  ResultStream rs(std::move(st));
  auto a = co_await rs.advance_to_metadata();
  if (!a) co_return err(std::move(a.error()));
  co_return std::move(rs);
}

Task<void> TdsClient::send_attention() {
  auto g = guard(*c_);
  if (!g) co_return g;
  std::uint8_t pk[8];
  PacketHeader h;
  h.type = PacketType::AttentionSignal;
  h.status = kStatusEom;
  h.length = 8;
  h.id = c_->counter++;
  write_packet_header(h, pk);
  c_->write_in_progress = true;
  c_->dec.set_answer_read(false);
  auto w = co_await write_bytes(*c_, pk, 8);
  if (!w) co_return w;
  c_->write_in_progress = false;
  co_return Result<void, TdsError>{};
}

Task<void> TdsClient::await_attention_done() {
  c_->dec.reset_for_answer();
  ResultStream::State st;
  st.c = c_.get();
  st.bound = c_->command_timeout;
  for (;;) {
    auto t = co_await st.next_token();
    if (!t) co_return err(std::move(t.error()));
    if (!*t) co_return err(TdsError::protocol(msg::kNeverGotDONETokenAcknowledging));
    const TokenDone* d = nullptr;
    if (auto* x = std::get_if<TokDone>(&**t)) d = &x->done;
    if (auto* x = std::get_if<TokDoneProc>(&**t)) d = &x->done;
    if (auto* x = std::get_if<TokDoneInProc>(&**t)) d = &x->done;
    if (d && (d->status & done::Attention)) co_return Result<void, TdsError>{};
  }
}

Task<void> TdsClient::cancel() {
  bool mid = c_->dec.mid_token();
  bool read = c_->dec.answer_read();
  auto s = co_await send_attention();
  if (!s) co_return s;
  if (mid) {
    c_->dec.buffer().clear();
    if (!read) {
      for (;;) {
        auto p = co_await read_packet(*c_);
        if (!p) co_return err(std::move(p.error()));
        if (!*p) co_return err(TdsError::protocol(msg::kConnectionClosedBeforeAttention));
        if ((*p)->header.status == kStatusEom) break;
      }
    }
    c_->dec.set_mid_token(false);
    c_->dec.set_answer_read(false);
    co_return co_await await_attention_done();
  }
  for (int i = 0; i < 2; ++i) {
    auto r = co_await await_attention_done();
    if (r) co_return r;
    if (c_->dec.answer_read() && c_->dec.buffer().empty()) {
      c_->dec.set_answer_read(false);
      continue;
    }
    co_return r;
  }
  co_return err(TdsError::protocol(msg::kTwoMessagesWentWithout));
}

bool TdsClient::answer_read() const { return c_->dec.answer_read(); }
bool TdsClient::mid_token() const { return c_->dec.mid_token(); }
bool TdsClient::write_in_progress() const { return c_->write_in_progress; }
bool TdsClient::out_of_sync() const { return *c_->out_of_sync; }
std::uint32_t TdsClient::packet_size() const { return c_->packet_size(); }
std::uint8_t TdsClient::next_packet_id() const { return c_->counter; }
std::uint32_t TdsClient::tds_version() const { return c_->dec.state().tds_version; }

}  // namespace qv::tds
