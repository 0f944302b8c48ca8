// The sharing listener. Each admitted connection runs on a strand of its own:
// the TLS handshake within its limit, then the first decrypted bytes choose
// HTTP/2 (the client preface) or HTTP/1.1. The head limit starts when the
// handshake completes, so a client that finishes TLS and then sends nothing
// cannot keep one of the 64 slots for ever. Bodies of the guarded rows are
// read here, counting data bytes ourselves within the time limit, because
// Beast's own body limit refuses at head time and it merges chunked
// trailers into the header fields: the head is copied before the body is
// read, and trailers never reach a route.
#include "qv/serve/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <ctime>
#include <list>
#include <mutex>

#include "http2.h"
#include "qv/core/tls_suites.h"
#include "qv/runtime/runtime.h"
#include "qv/serve/messages.h"

namespace qv::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;
using boost::asio::awaitable;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

}  // namespace

std::string http_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

struct Connection;

struct ListenerCore : std::enable_shared_from_this<ListenerCore> {
  ListenerCore(rt::Runtime& rt, RouteState r, ListenerLimits l)
      : runtime(rt),
        routes(std::move(r)),
        limits(l),
        tls(asio::ssl::context::tls_server),
        acceptor(asio::make_strand(rt.io_context())) {}
  rt::Runtime& runtime;
  RouteState routes;
  ListenerLimits limits;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  std::uint16_t bound_port = 0;
  std::atomic<std::size_t> slots{0};
  rt::CancelSignal ended;
  std::mutex m;
  bool stopping = false;
  std::list<std::weak_ptr<Connection>> live;

  awaitable<void> accept_connections();
  void stop_now();
};

// One admitted connection. Everything it does runs on its strand.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<ListenerCore> c, tcp::socket s)
      : core(std::move(c)), strand(s.get_executor()), stream(std::move(s), core->tls), watchdog(strand) {}
  ~Connection() { core->slots.fetch_sub(1); }

  std::shared_ptr<ListenerCore> core;
  asio::any_io_executor strand;
  asio::ssl::stream<tcp::socket> stream;
  asio::steady_timer watchdog;
  bool busy = false;      // a request is being answered
  bool stopping = false;  // the listener stopped: close once idle
  bool too_slow = false;  // the body limit passed
  std::unique_ptr<Http2Session> h2;

  void close_socket() {
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  }

  // Closes the connection when the limit passes first.
  void arm_close(std::chrono::milliseconds limit) {
    watchdog.expires_after(limit);
    watchdog.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->close_socket();
    });
  }
  // Stops the body read in progress when the limit passes first; the
  // connection stays open for the 408.
  void arm_body(std::chrono::milliseconds limit) {
    watchdog.expires_after(limit);
    watchdog.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      self->too_slow = true;
      boost::system::error_code ignored;
      self->stream.lowest_layer().cancel(ignored);
    });
  }
  void disarm() { watchdog.cancel(); }

  // Called on the strand when the listener stops.
  void stop() {
    stopping = true;
    if (h2) {
      h2->go_away();
      return;
    }
    if (!busy) close_socket();
  }

  awaitable<void> answer_connection();
  awaitable<void> serve_http1(beast::flat_buffer buffer);
  enum class BodyOutcome { Complete, TooSlow, TooLarge, Gone };
  awaitable<BodyOutcome> read_body_within_limits(bhttp::request_parser<bhttp::buffer_body>& parser,
                                                 beast::flat_buffer& buffer, std::size_t limit, HttpRequest& req);
  awaitable<bool> write_response(const HttpRequest& req, HttpResponse res, bool keep_alive);
};

awaitable<void> ListenerCore::accept_connections() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(runtime.io_context()), kTuple);
    {
      std::lock_guard l(m);
      if (stopping || !acceptor.is_open()) break;
    }
    if (ec) continue;  // a failed accept leaves the loop waiting for the next
    // An answer leaves as several TLS records (the header, then the body); with
    // Nagle's rule the last one would wait for the reader's delayed ack.
    boost::system::error_code no_delay;
    socket.set_option(tcp::no_delay(true), no_delay);
    if (slots.fetch_add(1) >= kConnectionSlots) {
      slots.fetch_sub(1);
      boost::system::error_code ignored;
      socket.close(ignored);  // no handshake, no answer of any kind
      continue;
    }
    auto conn = std::make_shared<Connection>(self, std::move(socket));
    {
      std::lock_guard l(m);
      live.push_back(conn);
      live.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
    }
    asio::co_spawn(conn->strand, conn->answer_connection(), asio::detached);
  }
  ended.cancel();
}

void ListenerCore::stop_now() {
  std::list<std::weak_ptr<Connection>> conns;
  {
    std::lock_guard l(m);
    if (stopping) return;
    stopping = true;
    conns.swap(live);
  }
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor.close(ignored);
  });
  for (auto& w : conns)
    if (auto c = w.lock()) asio::post(c->strand, [c] { c->stop(); });
}

awaitable<void> Connection::answer_connection() {
  auto self = shared_from_this();
  {
    std::lock_guard l(core->m);
    if (core->stopping) stopping = true;
  }
  if (stopping) co_return;
  arm_close(core->limits.handshake);
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
  disarm();
  if (hec || stopping) {
    close_socket();
    co_return;
  }
  // The head limit covers the wait for the first bytes too.
  arm_close(core->limits.head);
  beast::flat_buffer buffer;
  bool is_h2 = true;
  while (buffer.size() < kPreface.size()) {
    auto space = buffer.prepare(kPreface.size() - buffer.size());
    auto [ec, n] = co_await stream.async_read_some(space, kTuple);
    buffer.commit(n);
    std::string_view got(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (got != kPreface.substr(0, got.size())) {
      is_h2 = false;
      break;
    }
    if (ec) {
      is_h2 = false;  // the stream ended before the preface: HTTP/1.1 sees what came
      if (buffer.size() == 0) {
        disarm();
        close_socket();
        co_return;
      }
      break;
    }
  }
  if (is_h2) {
    disarm();
    h2 = std::make_unique<Http2Session>(*this);
    std::string start(static_cast<const char*>(buffer.data().data()), buffer.size());
    co_await h2->serve(std::move(start));
    close_socket();
    co_return;
  }
  co_await serve_http1(std::move(buffer));
  close_socket();
}

awaitable<void> Connection::serve_http1(beast::flat_buffer buffer) {
  auto self = shared_from_this();
  for (bool first = true;; first = false) {
    if (stopping) co_return;
    if (!first) arm_close(core->limits.head);
    bhttp::request_parser<bhttp::buffer_body> parser;
    parser.body_limit(boost::none);  // counted below, against the row's own limit
    auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
    disarm();
    if (hec) co_return;
    busy = true;
    HttpRequest req;
    {
      const auto& h = parser.get();
      req.method = std::string(h.method_string());
      req.target = std::string(h.target());
      for (const auto& f : h) req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    const bool keep_alive = parser.get().keep_alive();
    bool close_after = false;
    auto limit = body_limit_for(req.target);
    if (limit) {
      auto outcome = co_await read_body_within_limits(parser, buffer, *limit, req);
      if (outcome == BodyOutcome::Gone) co_return;
      if (outcome != BodyOutcome::Complete) {
        // Where the rest of the body would end is unknown: answer and close.
        co_await write_response(
            req,
            outcome == BodyOutcome::TooSlow ? refuse_request(408, msg::kTooSlow) : refuse_request(413, msg::kTooLarge),
            false);
        co_return;
      }
    } else if (!parser.is_done()) {
      // These rows take no body; one that was sent is not read, so the
      // connection cannot be kept.
      close_after = true;
    }
    HttpResponse res = co_await answer_request(core->routes, req);
    bool keep = keep_alive && !close_after && !stopping;
    bool written = co_await write_response(req, std::move(res), keep);
    busy = false;
    if (!written || !keep) co_return;
  }
}

// The body guard: the whole body within the time limit and the row's size
// limit, counting data bytes as they arrive; the piece that would cross the
// limit is dropped with everything before it. A broken or malformed body
// counts as too large.
awaitable<Connection::BodyOutcome> Connection::read_body_within_limits(
    bhttp::request_parser<bhttp::buffer_body>& parser, beast::flat_buffer& buffer, std::size_t limit,
    HttpRequest& req) {
  too_slow = false;
  arm_body(core->limits.body);
  // A client that waits for leave to send its body gets it; the body is
  // still counted and timed like any other.
  if (const std::string* expect = first_header(req.headers, "expect");
      expect && beast::iequals(*expect, "100-continue") && !parser.is_done()) {
    bhttp::response<bhttp::empty_body> go_on{bhttp::status::continue_, 11};
    auto [cec, cn] = co_await bhttp::async_write(stream, go_on, kTuple);
    if (cec) {
      disarm();
      co_return BodyOutcome::Gone;
    }
  }
  std::size_t left = limit;
  BodyOutcome outcome = BodyOutcome::Complete;
  char piece[16 * 1024];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, kTuple);
    std::size_t got = sizeof piece - parser.get().body().size;
    if (ec && ec != bhttp::error::need_buffer) {
      outcome = BodyOutcome::TooLarge;
      break;
    }
    if (got > left) {
      outcome = BodyOutcome::TooLarge;
      break;
    }
    left -= got;
    req.body.append(piece, got);
  }
  disarm();
  if (too_slow) outcome = BodyOutcome::TooSlow;
  if (outcome != BodyOutcome::Complete) req.body.clear();
  co_return outcome;
}

awaitable<bool> Connection::write_response(const HttpRequest& req, HttpResponse res, bool keep_alive) {
  const bool head = req.method == "HEAD";
  auto fill = [&](auto& out) {
    out.result(res.status);
    out.version(11);
    for (auto& [k, v] : res.headers) out.set(k, v);
    out.set(bhttp::field::date, http_date());
    out.keep_alive(keep_alive);
  };
  if (head) {
    bhttp::response<bhttp::empty_body> out;
    fill(out);
    out.content_length(res.body.size());
    bhttp::response_serializer<bhttp::empty_body> sr(out);
    sr.split(true);
    arm_close(core->limits.stall);
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, kTuple);
    disarm();
    co_return !ec;
  }
  bhttp::response<bhttp::string_body> out;
  fill(out);
  out.body() = std::move(res.body);
  out.prepare_payload();
  // Piece by piece, each within the stall limit: a slow reader is served,
  // one that stops reading is let go.
  bhttp::response_serializer<bhttp::string_body> sr(out);
  while (!sr.is_done()) {
    arm_close(core->limits.stall);
    auto [ec, n] = co_await bhttp::async_write_some(stream, sr, kTuple);
    disarm();
    if (ec) co_return false;
  }
  co_return true;
}

// ---- what the HTTP/2 session needs of its connection ------------------------

awaitable<std::size_t> Http2Session::read_some(char* data, std::size_t size) {
  auto [ec, n] = co_await conn_.stream.async_read_some(asio::buffer(data, size), kTuple);
  if (ec) co_return 0;
  co_return n;
}

awaitable<bool> Http2Session::write_all(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    conn_.arm_close(conn_.core->limits.stall);
    auto [ec, n] =
        co_await conn_.stream.async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done), kTuple);
    conn_.disarm();
    if (ec) co_return false;
    done += n;
  }
  co_return true;
}

asio::any_io_executor Http2Session::executor() const { return conn_.strand; }
const RouteState& Http2Session::routes() const { return conn_.core->routes; }
const ListenerLimits& Http2Session::limits() const { return conn_.core->limits; }
void Http2Session::close_transport() { conn_.close_socket(); }

// ---- RunningListener --------------------------------------------------------

std::uint16_t RunningListener::port() const { return core_->bound_port; }

void RunningListener::close() { core_->stop_now(); }

std::size_t RunningListener::connections() const { return core_->slots.load(); }

awaitable<void> RunningListener::stop() {
  core_->stop_now();
  // The loop ends as soon as its socket is closed; the wait is bounded all
  // the same, and nothing it ended with is kept.
  (void)co_await rt::system_clock().sleep_for(core_->limits.stop_wait, core_->ended);
}

Result<std::shared_ptr<RunningListener>, AppError> start_listener(rt::Runtime& runtime, const SharingIdentity& identity,
                                                                  RouteState routes, std::uint16_t port,
                                                                  ListenerLimits limits, std::string bind_address) {
  auto core = std::make_shared<ListenerCore>(runtime, std::move(routes), limits);
  SSL_CTX* ctx = core->tls.native_handle();
  // TLS 1.2 only with ECDHE and an AEAD cipher, TLS 1.3 as the stack has
  // it: a device on the LAN is offered no CBC suite, no SHA-1 MAC and no key
  // exchange without forward secrecy.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(ctx, tls_suites::kTls12) != 1 || SSL_CTX_set_ciphersuites(ctx, tls_suites::kTls13) != 1 ||
      SSL_CTX_set1_groups_list(ctx, tls_suites::kGroups) != 1) {
    ERR_clear_error();
    return err(AppError::internal(std::string(msg::kSuitesRefused)));
  }
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  // A device proves itself with its token; no client certificate is asked for.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  {
    const unsigned char* p = identity.private_key_der.data();
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(identity.private_key_der.size()));
    bool ok = key &&
              SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(identity.certificate_der.size()),
                                           identity.certificate_der.data()) == 1 &&
              SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    if (!ok) {
      char buf[256] = "the TLS stack gave no reason";
      if (unsigned long e = ERR_get_error()) ERR_error_string_n(e, buf, sizeof buf);
      ERR_clear_error();
      return err(AppError::internal(std::string(msg::kCertificateRefused) + buf));
    }
  }
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(bind_address, ec);
  tcp::endpoint ep(addr, port);
  const std::string where = bind_address + ":" + std::to_string(port);
  auto fail = [&](const boost::system::error_code& e) {
    return AppError::connection(where + std::string(msg::kCouldNotListen) + e.message(), false);
  };
  if (ec) return err(fail(ec));
  core->acceptor.open(ep.protocol(), ec);
  if (ec) return err(fail(ec));
  core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  core->acceptor.bind(ep, ec);
  if (ec) return err(fail(ec));
  core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err(fail(ec));
  auto local = core->acceptor.local_endpoint(ec);
  if (ec) return err(AppError::connection(std::string(msg::kNoBoundAddress) + ec.message(), false));
  core->bound_port = local.port();
  asio::co_spawn(core->acceptor.get_executor(), core->accept_connections(), asio::detached);
  return std::make_shared<RunningListener>(core);
}

}  // namespace qv::serve
