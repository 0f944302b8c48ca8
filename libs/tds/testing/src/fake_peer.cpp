#include "qv/tds/testing/fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "qv/tds/text.h"

namespace qv::tds::testing {

// ---- LOGIN7 ----

DecodedLogin decode_login7(const Bytes& b) {
  DecodedLogin d;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
  };
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(b[at] | (b[at + 1] << 8)); };
  if (b.size() < 94) return d;
  d.length = u32(0);
  d.tds_version = u32(4);
  d.packet_size = u32(8);
  d.type_flags = b[26];
  d.option_flags_3 = b[27];
  auto text = [&](std::size_t entry, bool scrambled) {
    std::size_t off = u16(entry), units = u16(entry + 2);
    Bytes raw(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + 2 * units));
    if (scrambled)
      for (auto& x : raw) {
        std::uint8_t y = x ^ 0xA5;
        x = static_cast<std::uint8_t>((y << 4) | (y >> 4));
      }
    return utf16le_to_utf8(raw.data(), raw.size()).value_or("");
  };
  d.host_name = text(36, false);
  d.user_name = text(40, false);
  d.password = text(44, true);
  d.app_name = text(48, false);
  d.server_name = text(52, false);
  d.database = text(68, false);
  return d;
}

// ---- the connection ----

struct PeerConn::Tls {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;
  BIO* out = nullptr;
  std::vector<std::string> alpn;
  bool one_byte = false;
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

PeerConn::PeerConn(int fd) : fd_(fd) {}
PeerConn::~PeerConn() { close(); }

void PeerConn::close() {
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

bool PeerConn::read_exact(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::recv(fd_, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

void PeerConn::write_all(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (k <= 0) return;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

Bytes PeerConn::read_rest() {
  Bytes all;
  std::uint8_t buf[4096];
  for (;;) {
    ssize_t k = ::recv(fd_, buf, sizeof buf, 0);
    if (k <= 0) return all;
    all.insert(all.end(), buf, buf + k);
  }
}

bool PeerConn::tls_on() const { return tls_ != nullptr; }
std::vector<std::string> PeerConn::offered_alpn() const { return tls_ ? tls_->alpn : std::vector<std::string>{}; }

void PeerConn::flush_tls() {
  char buf[16384];
  int k;
  while ((k = BIO_read(tls_->out, buf, sizeof buf)) > 0) {
    if (tls_->one_byte)
      for (int i = 0; i < k; ++i) write_all(reinterpret_cast<std::uint8_t*>(buf) + i, 1);
    else write_all(reinterpret_cast<std::uint8_t*>(buf), static_cast<std::size_t>(k));
  }
}

bool PeerConn::feed_tls() {
  std::uint8_t buf[16384];
  for (;;) {
    int k = SSL_read(tls_->ssl, buf, sizeof buf);
    if (k > 0) {
      plain_.insert(plain_.end(), buf, buf + k);
      return true;
    }
    int e = SSL_get_error(tls_->ssl, k);
    if (e != SSL_ERROR_WANT_READ) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    BIO_write(tls_->in, buf, static_cast<int>(n));
  }
}

std::optional<Packet> PeerConn::read_packet() {
  std::uint8_t h[8];
  Bytes payload;
  auto take = [&](std::uint8_t* p, std::size_t n) -> bool {
    if (!tls_) return read_exact(p, n);
    while (plain_.size() < n)
      if (!feed_tls()) return false;
    std::memcpy(p, plain_.data(), n);
    plain_.erase(plain_.begin(), plain_.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  };
  if (!take(h, 8)) return std::nullopt;
  auto hdr = read_packet_header(h);
  if (!hdr) return std::nullopt;
  payload.resize(hdr->length >= 8 ? hdr->length - 8u : 0);
  if (!payload.empty() && !take(payload.data(), payload.size())) return std::nullopt;
  received.emplace_back(hdr->type, hdr->id);
  return Packet{*hdr, std::move(payload)};
}

std::optional<Bytes> PeerConn::read_message(PacketType* type) {
  Bytes all;
  for (;;) {
    auto p = read_packet();
    if (!p) return std::nullopt;
    if (type) *type = p->header.type;
    all.insert(all.end(), p->payload.begin(), p->payload.end());
    if (p->header.status & 0x01) return all;
  }
}

void PeerConn::send_raw(const Bytes& bytes) {
  if (!tls_) {
    write_all(bytes.data(), bytes.size());
    return;
  }
  SSL_write(tls_->ssl, bytes.data(), static_cast<int>(bytes.size()));
  flush_tls();
}

void PeerConn::send_packet(PacketType type, std::uint8_t status, const Bytes& payload, std::uint8_t id) {
  Bytes pk(8);
  PacketHeader h;
  h.type = type;
  h.status = status;
  h.length = static_cast<std::uint16_t>(payload.size() + 8);
  h.id = id;
  write_packet_header(h, pk.data());
  pk.insert(pk.end(), payload.begin(), payload.end());
  send_raw(pk);
}

void PeerConn::send_message(const Bytes& payload, std::uint32_t packet_size, PacketType type) {
  if (payload.empty()) {
    send_packet(type, kStatusEom, {});
    return;
  }
  auto pks = split_message(type, 1, payload.data(), payload.size(), packet_size);
  Bytes all;
  for (auto& p : pks) all.insert(all.end(), p.begin(), p.end());
  send_raw(all);
}

PreloginRecord PeerConn::read_prelogin() {
  auto m = read_message();
  if (!m) return {};
  auto r = decode_prelogin(m->data(), m->size());
  return r ? *r : PreloginRecord{};
}

void PeerConn::answer_prelogin(const PreloginRecord& answer) {
  Bytes b;
  encode_prelogin(answer, b);
  send_prelogin_payload(b);
}

void PeerConn::send_prelogin_payload(const Bytes& payload) { send_message(payload, 4096, PacketType::TabularResult); }

namespace {
int alpn_select(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned int inlen,
                void* arg) {
  auto* offered = static_cast<std::vector<std::string>*>(arg);
  for (unsigned int i = 0; i < inlen;) {
    unsigned int n = in[i];
    offered->emplace_back(reinterpret_cast<const char*>(in + i + 1), n);
    if (std::string(reinterpret_cast<const char*>(in + i + 1), n) == "tds/8.0") {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(n);
    }
    i += n + 1;
  }
  return offered->empty() ? SSL_TLSEXT_ERR_NOACK : SSL_TLSEXT_ERR_OK;
}
}  // namespace

bool PeerConn::tls_accept(const TlsServerOptions& o) {
  tls_ = std::make_unique<Tls>();
  tls_->one_byte = o.one_byte_writes;
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  BIO* cb = BIO_new_mem_buf(o.cert.cert_pem.data(), static_cast<int>(o.cert.cert_pem.size()));
  X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(o.cert.key_pem.data(), static_cast<int>(o.cert.key_pem.size()));
  EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  SSL_CTX_use_certificate(tls_->ctx, x);
  SSL_CTX_use_PrivateKey(tls_->ctx, k);
  X509_free(x);
  EVP_PKEY_free(k);
  if (o.no_tickets) SSL_CTX_set_num_tickets(tls_->ctx, 0);
  if (o.tls12_only) SSL_CTX_set_max_proto_version(tls_->ctx, TLS1_2_VERSION);
  if (o.request_client_cert) SSL_CTX_set_verify(tls_->ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
  SSL_CTX_set_alpn_select_cb(tls_->ctx, alpn_select, &tls_->alpn);
  tls_->ssl = SSL_new(tls_->ctx);
  tls_->in = BIO_new(BIO_s_mem());
  tls_->out = BIO_new(BIO_s_mem());
  SSL_set_bio(tls_->ssl, tls_->in, tls_->out);
  SSL_set_accept_state(tls_->ssl);
  for (;;) {
    int r = SSL_do_handshake(tls_->ssl);
    // Send what the engine produced.
    Bytes flight;
    char buf[16384];
    int n;
    while ((n = BIO_read(tls_->out, buf, sizeof buf)) > 0) flight.insert(flight.end(), buf, buf + n);
    if (!flight.empty()) {
      if (o.wrapped) {
        std::vector<Bytes> parts;
        if (o.split_flights && flight.size() > 1) {
          parts.emplace_back(flight.begin(), flight.begin() + static_cast<std::ptrdiff_t>(flight.size() / 2));
          parts.emplace_back(flight.begin() + static_cast<std::ptrdiff_t>(flight.size() / 2), flight.end());
        } else {
          parts.push_back(flight);
        }
        for (auto& part : parts) {
          Bytes pk(8);
          PacketHeader h;
          h.type = PacketType::PreLogin;
          h.status = kStatusEom;
          h.length = static_cast<std::uint16_t>(part.size() + 8);
          h.id = 0;
          write_packet_header(h, pk.data());
          pk.insert(pk.end(), part.begin(), part.end());
          if (o.one_byte_writes)
            for (auto b : pk) write_all(&b, 1);
          else write_all(pk.data(), pk.size());
        }
      } else if (o.one_byte_writes) {
        for (auto b : flight) write_all(&b, 1);
      } else {
        write_all(flight.data(), flight.size());
      }
    }
    if (r == 1) return true;
    if (SSL_get_error(tls_->ssl, r) != SSL_ERROR_WANT_READ) return false;
    if (o.wrapped) {
      std::uint8_t h[8];
      if (!read_exact(h, 8)) return false;
      auto hdr = read_packet_header(h);
      if (!hdr || hdr->type != PacketType::PreLogin) return false;
      received.emplace_back(hdr->type, hdr->id);
      Bytes payload(hdr->length - 8u);
      if (!read_exact(payload.data(), payload.size())) return false;
      BIO_write(tls_->in, payload.data(), static_cast<int>(payload.size()));
    } else {
      std::uint8_t b[16384];
      ssize_t k2 = ::recv(fd_, b, sizeof b, 0);
      if (k2 <= 0) return false;
      BIO_write(tls_->in, b, static_cast<int>(k2));
    }
  }
}

void PeerConn::tls_off() {
  tls_.reset();
  plain_.clear();
}

DecodedLogin PeerConn::read_login() {
  auto m = read_message();
  return m ? decode_login7(*m) : DecodedLogin{};
}

// ---- the server ----

FakePeer::FakePeer(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("fake peer: cannot listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

void FakePeer::run() {
  for (;;) {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    {
      std::lock_guard lock(m_);
      if (stopping_) {
        ::close(fd);
        return;
      }
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    conns_.emplace_back([this, fd] {
      {
        PeerConn c(fd);
        script_(c);
      }
      std::lock_guard lock(m_);
      ++finished_;
      cv_.notify_all();
    });
  }
}

void FakePeer::wait_scripts(std::size_t n) {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return finished_ >= n; });
}

FakePeer::~FakePeer() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  ::close(listen_fd_);
  thread_.join();
  for (auto& t : conns_) t.join();
}

// ---- tokens ----

namespace tok {

Bytes utf16(const std::string& s) {
  Bytes b;
  append_utf16le(s, b);
  return b;
}

namespace {
void p16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void p32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void p64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void bvarchar(Bytes& b, const std::string& s) {
  auto u = utf16(s);
  b.push_back(static_cast<std::uint8_t>(u.size() / 2));
  b.insert(b.end(), u.begin(), u.end());
}
}  // namespace

Bytes type_int4() { return {0x38}; }
Bytes type_intn(std::uint8_t len) { return {0x26, len}; }
Bytes type_nvarchar(std::uint16_t len) {
  Bytes b{0xE7};
  p16(b, len);
  p32(b, 0x0409);
  b.push_back(52);
  return b;
}
Bytes type_varchar(std::uint16_t len, std::uint32_t info, std::uint8_t sort_id) {
  Bytes b{0xA7};
  p16(b, len);
  p32(b, info);
  b.push_back(sort_id);
  return b;
}
Bytes type_numeric(std::uint8_t precision, std::uint8_t scale) {
  std::uint8_t len = precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
  return {0x6C, len, precision, scale};
}
Bytes type_datetime2(std::uint8_t scale) { return {0x2A, scale}; }
Bytes type_varbinary_max() { return {0xA5, 0xFF, 0xFF}; }

void colmetadata(Bytes& out, const std::vector<Col>& cols) {
  out.push_back(0x81);
  p16(out, static_cast<std::uint16_t>(cols.size()));
  for (const auto& c : cols) {
    p32(out, 0);
    p16(out, c.flags);
    out.insert(out.end(), c.type_info.begin(), c.type_info.end());
    bvarchar(out, c.name);
  }
}

void row(Bytes& out, const std::vector<Bytes>& cells) {
  out.push_back(0xD1);
  for (const auto& c : cells) out.insert(out.end(), c.begin(), c.end());
}

void done(Bytes& out, std::uint8_t token, std::uint16_t status, std::uint64_t rows) {
  out.push_back(token);
  p16(out, status);
  p16(out, 0xC1);
  p64(out, rows);
}

void error(Bytes& out, std::uint8_t token, std::uint32_t code, const std::string& message, std::uint8_t state,
           std::uint8_t cls) {
  Bytes body;
  p32(body, code);
  body.push_back(state);
  body.push_back(cls);
  auto m = utf16(message);
  p16(body, static_cast<std::uint16_t>(m.size() / 2));
  body.insert(body.end(), m.begin(), m.end());
  bvarchar(body, "fake");
  bvarchar(body, "");
  p32(body, 1);
  out.push_back(token);
  p16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

void loginack(Bytes& out, std::uint32_t version) {
  Bytes body;
  body.push_back(1);
  body.push_back(static_cast<std::uint8_t>(version >> 24));
  body.push_back(static_cast<std::uint8_t>(version >> 16));
  body.push_back(static_cast<std::uint8_t>(version >> 8));
  body.push_back(static_cast<std::uint8_t>(version));
  bvarchar(body, "Fake TDS Peer");
  p32(body, 0x01000010);
  out.push_back(0xAD);
  p16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

void envchange_packet_size(Bytes& out, std::uint32_t nw, std::uint32_t old) {
  Bytes body{4};
  bvarchar(body, std::to_string(nw));
  bvarchar(body, std::to_string(old));
  out.push_back(0xE3);
  p16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

void envchange_begin_tran(Bytes& out, std::uint64_t d) {
  Bytes body{8, 8};
  p64(body, d);
  body.push_back(0);
  out.push_back(0xE3);
  p16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

void envchange_routing(Bytes& out, const std::string& host, std::uint16_t port) {
  Bytes body{20};
  auto h = utf16(host);
  p16(body, static_cast<std::uint16_t>(5 + h.size()));
  body.push_back(0);
  p16(body, port);
  p16(body, static_cast<std::uint16_t>(h.size() / 2));
  body.insert(body.end(), h.begin(), h.end());
  p16(body, 0);
  out.push_back(0xE3);
  p16(out, static_cast<std::uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}

Bytes cell_int4(std::int32_t v) {
  Bytes b;
  p32(b, static_cast<std::uint32_t>(v));
  return b;
}
Bytes cell_intn(std::optional<std::int64_t> v, std::uint8_t width) {
  if (!v) return {0};
  Bytes b{width};
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(*v) >> (8 * i)));
  return b;
}
Bytes cell_nvarchar(const std::optional<std::string>& s) {
  if (!s) return {0xFF, 0xFF};
  auto u = utf16(*s);
  Bytes b;
  p16(b, static_cast<std::uint16_t>(u.size()));
  b.insert(b.end(), u.begin(), u.end());
  return b;
}
Bytes cell_numeric(__int128 v, bool) {
  Bytes b{5, static_cast<std::uint8_t>(v < 0 ? 0 : 1)};
  auto m = static_cast<std::uint64_t>(v < 0 ? -v : v);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(m >> (8 * i)));
  return b;
}

}  // namespace tok

Bytes login_ok() {
  Bytes b;
  tok::loginack(b);
  tok::done(b, 0xFD, 0, 0);
  return b;
}

}  // namespace qv::tds::testing
