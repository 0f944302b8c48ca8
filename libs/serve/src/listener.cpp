// The sharing listener. Each admitted connection runs on a strand of its own:
// the TLS handshake within its limit, then the first decrypted bytes choose
// HTTP/2 (the client preface) or HTTP/1.1. The head limit starts when the
// handshake completes, so a client that finishes TLS and then sends nothing
// cannot keep one of the 64 slots for ever. Slots are counted per peer
// address too, so that one stranger cannot take them all. Bodies of the
// guarded rows are read here, counting data bytes ourselves within the time
// limit, because Beast's own body limit refuses at head time and it merges
// chunked trailers into the header fields: the head is copied before the
// body is read, and trailers never reach a route. Before any body is read
// the routes judge the head, so a question without a device's token is
// refused without its body. Every limit runs on the injectable clock.
#include "qv/serve/listener.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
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
#include <map>
#include <mutex>
#include <optional>

#include "deadline.h"
#include "http2.h"
#include "qv/core/tls_suites.h"
#include "qv/runtime/memory.h"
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
// The most the HTTP/1.1 reader holds of what a client sent and Beast has not
// yet taken. Beast keeps a head, and the line before each chunk (its size
// and extensions), whole in this buffer until the line ends; unbounded, a
// chunk extension or leading zeros, which no body limit counts, would make
// it hold whatever a stranger sends within the body's ten seconds. Twice
// the head's own limit of 8 KiB; a line that does not fit is a body too
// large (413).
constexpr std::size_t kReadBufferMost = 16 * 1024;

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
        clock(l.clock ? *l.clock : rt::system_clock()),
        tls(asio::ssl::context::tls_server),
        acceptor(asio::make_strand(rt.io_context())) {}
  rt::Runtime& runtime;
  RouteState routes;
  ListenerLimits limits;
  rt::Clock& clock;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  std::uint16_t bound_port = 0;
  rt::CancelSignal ended;
  std::atomic<std::size_t> unproven_bytes{0};
  // Under `m`: the slots, who holds them, and the admitted connections in
  // the order they came. A connection leaves `live` in its destructor,
  // under `m`, so every one listed is still whole while `m` is held; no
  // owning reference is ever dropped under `m`, for that would run the
  // destructor there.
  std::mutex m;
  bool stopping = false;
  std::size_t held = 0;
  std::map<asio::ip::address, std::size_t> per_peer;
  std::list<Connection*> live;
  std::size_t answering_offer = 0;  // connections at Stage::AnsweringOffer
  // Addresses a device's token has come from, each with the device whose it
  // was last: the standing lasts until that device is forgotten, whoever
  // else is forgotten meanwhile. A device opens a new connection for each
  // request it has in flight, and until its head has come such a
  // connection looks like anybody's: while
  // its address stands here, strangers who churn through connections from
  // many addresses cannot take its slot, and it may take one of theirs
  // however few connections they hold each. At most kGreetedKept addresses
  // are kept, the longest unseen dropped first.
  static constexpr std::size_t kGreetedKept = 256;
  std::map<asio::ip::address, DeviceId> greeted;
  std::list<asio::ip::address> greeted_order;  // least recently greeted first
  bool has_standing(const asio::ip::address& a) const {
    auto it = greeted.find(a);
    return it != greeted.end() && routes.doorway && !routes.doorway->was_forgotten(it->second);
  }
  void greet(const asio::ip::address& a, const DeviceId& device) {
    std::lock_guard l(m);
    if (!greeted_order.empty() && greeted_order.back() == a) {
      greeted[a] = device;  // the device that greeted last, again: the common case
      return;
    }
    if (greeted.insert_or_assign(a, device).second) {
      greeted_order.push_back(a);
      if (greeted_order.size() > kGreetedKept) {
        greeted.erase(greeted_order.front());
        greeted_order.pop_front();
      }
      return;
    }
    greeted_order.remove(a);
    greeted_order.push_back(a);
  }

  // Under `m`: when the allocator was last asked to hand memory back for
  // strangers' connections, and whether a trim waits for the interval to
  // pass (ListenerLimits::give_back_every).
  std::optional<rt::Clock::SteadyTime> last_give_back;
  bool give_back_owed = false;
  std::atomic<std::size_t> given_back{0};
  void give_back_memory();
  static awaitable<void> give_back_at(std::shared_ptr<ListenerCore> self, rt::Clock::SteadyTime at);

  awaitable<void> accept_connections();
  void stop_now();
  // Under `m`. Whether a connection from `peer` may have a slot; `victim`
  // is set when it takes one from another connection, already counted out.
  bool admit(const asio::ip::address& peer, std::shared_ptr<Connection>& victim);
  void release(Connection& c);
};

// One admitted connection. Everything it does runs on its strand.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(std::shared_ptr<ListenerCore> c, tcp::socket s, asio::ip::address from)
      : core(std::move(c)),
        strand(s.get_executor()),
        stream(std::move(s), core->tls),
        watchdog(core->clock, strand),
        peer(from),
        peer_text(from.to_string()) {}
  ~Connection() { core->release(*this); }

  std::shared_ptr<ListenerCore> core;
  asio::any_io_executor strand;
  asio::ssl::stream<tcp::socket> stream;
  Deadline watchdog;
  const asio::ip::address peer;
  const std::string peer_text;
  // A token a paired device holds was seen on this connection while the
  // doorway's count of forgotten devices stood here: while it still does,
  // the connection is a device's, and no newcomer takes its slot. Read by
  // the accept loop.
  static constexpr std::uint64_t kNever = UINT64_MAX;
  std::atomic<std::uint64_t> proven_in{kNever};
  std::uint64_t asked_in = kNever;  // the count when the request being answered came
  std::uint64_t forgotten_now() const { return core->routes.doorway ? core->routes.doorway->forgotten.load() : 0; }
  bool is_proven() const {
    const std::uint64_t in = proven_in.load();
    return in != kNever && in == forgotten_now();
  }
  // `in` is the count read before the token was checked: a device forgotten
  // meanwhile leaves the connection no standing, nor the address once that
  // device is the one forgotten.
  void prove(std::uint64_t in, const DeviceId& device) {
    proven_in = in;
    if (!device.value.empty()) core->greet(peer, device);
  }
  // Under core->m: how far the connection has come without a token, for
  // the slot rule (ListenerCore::admit).
  enum class Stage { Accepted, Handshaken, AnsweringOffer };
  Stage stage = Stage::Accepted;
  void reach(Stage to) {
    std::lock_guard l(core->m);
    if (stage == to) return;
    if (to == Stage::AnsweringOffer) {
      if (core->answering_offer >= kOfferSlots) return;
      ++core->answering_offer;
    } else if (stage == Stage::AnsweringOffer) {
      --core->answering_offer;
    }
    stage = to;
  }
  bool counted = true;                      // under core->m: still holds its slot
  std::list<Connection*>::iterator listed;  // under core->m: its place in core->live
  bool busy = false;                        // a request is being answered
  bool stopping = false;                    // the listener stopped: close once idle
  bool too_slow = false;                    // the body limit passed
  bool held_unproven = false;               // its streams held bytes before a token: give memory back at the end
  bool unread_body = false;                 // answered while the client may still be sending its body
  std::unique_ptr<Http2Session> h2;

  void close_socket() {
    watchdog.disarm();
    boost::system::error_code ignored;
    stream.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    stream.lowest_layer().close(ignored);
  }

  // Closes the connection when the limit passes first.
  void arm_close(std::chrono::milliseconds limit) {
    watchdog.arm(limit, [self = shared_from_this()] { self->close_socket(); });
  }
  // Stops the body read in progress when the limit passes first; the
  // connection stays open for the 408.
  void arm_body(std::chrono::milliseconds limit) {
    watchdog.arm(limit, [self = shared_from_this()] {
      self->too_slow = true;
      boost::system::error_code ignored;
      self->stream.lowest_layer().cancel(ignored);
    });
  }
  void disarm() { watchdog.disarm(); }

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
  awaitable<void> linger_close();
  awaitable<void> serve_http1(beast::flat_buffer buffer);
  enum class BodyOutcome { Complete, TooSlow, TooLarge, Gone };
  awaitable<BodyOutcome> read_body_within_limits(bhttp::request_parser<bhttp::buffer_body>& parser,
                                                 beast::flat_buffer& buffer, std::size_t limit, HttpRequest& req,
                                                 bool keep);
  awaitable<bool> write_response(const HttpRequest& req, HttpResponse res, bool keep_alive);
};

bool ListenerCore::admit(const asio::ip::address& peer, std::shared_ptr<Connection>& victim) {
  std::size_t& mine = per_peer[peer];
  if (mine >= kPeerSlots && !peer.is_loopback()) {
    // The address holds its share. Behind one address (a NAT) there may be
    // a device and a stranger: the newcomer takes the slot of the address's
    // own oldest connection that no token opened, so a stranger's idle
    // connections never keep the device's next one out; one that has not
    // finished its handshake before one that has. The address's count and
    // the total stay as they are.
    Connection* own = nullptr;
    for (Connection* c : live)
      if (c->counted && c->peer == peer && !c->is_proven() && c->stage != Connection::Stage::AnsweringOffer &&
          (!own || c->stage < own->stage))
        own = c;
    if (own) victim = own->weak_from_this().lock();
    if (!victim) return false;
    victim->counted = false;
    return true;
  }
  if (held >= kConnectionSlots) {
    // Full. The slot of a connection no token has opened that has come
    // least far (Connection::Stage), from the address that holds the most,
    // and more than the newcomer's holds: the oldest such. A device's
    // connections are never taken, nor one from an address a device's
    // token came from, nor a slot from an address no better placed than the
    // newcomer's, unless the newcomer's is a device's; nor one answering the
    // code on offer, unless the newcomer's is a device's. So strangers
    // opening connections from ever new addresses take each other's slots,
    // not that of a device that has got as far as its handshake.
    const bool standing = has_standing(peer);
    const std::size_t floor = standing ? 0 : mine;
    Connection* chosen = nullptr;
    std::size_t most = 0;
    for (Connection* c : live) {
      if (!c->counted || c->is_proven() || has_standing(c->peer)) continue;
      if (c->stage == Connection::Stage::AnsweringOffer && !standing) continue;
      std::size_t n = per_peer[c->peer];
      if (n <= floor) continue;
      if (!chosen || c->stage < chosen->stage || (c->stage == chosen->stage && n > most)) {
        most = n;
        chosen = c;
      }
    }
    // One whose last owner is letting go of it is leaving anyway.
    if (chosen) victim = chosen->weak_from_this().lock();
    if (!victim) {
      if (mine == 0) per_peer.erase(peer);
      return false;
    }
    victim->counted = false;
    if (--per_peer[victim->peer] == 0) per_peer.erase(victim->peer);
    --held;
  }
  ++per_peer[peer];
  ++held;
  return true;
}

void ListenerCore::release(Connection& c) {
  std::lock_guard l(m);
  live.erase(c.listed);
  if (c.stage == Connection::Stage::AnsweringOffer) --answering_offer;
  if (!c.counted) return;
  c.counted = false;
  --held;
  if (auto it = per_peer.find(c.peer); it != per_peer.end() && --it->second == 0) per_peer.erase(it);
}

// A stranger may end such connections as fast as it can open them, and a
// trim walks every arena of the allocator; so trims come at most once an
// interval, the one owed for connections that ended meanwhile done when the
// interval has passed: the memory still goes back after the last of them.
void ListenerCore::give_back_memory() {
  std::optional<rt::Clock::SteadyTime> later;
  {
    std::lock_guard l(m);
    const auto now = clock.steady_now();
    if (last_give_back && now - *last_give_back < limits.give_back_every) {
      if (give_back_owed) return;
      give_back_owed = true;
      later = *last_give_back + limits.give_back_every;
    } else {
      last_give_back = now;
    }
  }
  if (later) {
    asio::co_spawn(runtime.io_context(), give_back_at(shared_from_this(), *later), asio::detached);
    return;
  }
  ++given_back;
  rt::give_back_memory(runtime);
}

awaitable<void> ListenerCore::give_back_at(std::shared_ptr<ListenerCore> self, rt::Clock::SteadyTime at) {
  // Woken early only when the clock itself goes away: the trim owed is done
  // all the same, and the clock is not read again.
  (void)co_await self->clock.sleep_until(at);
  {
    std::lock_guard l(self->m);
    self->give_back_owed = false;
    self->last_give_back = at;
  }
  ++self->given_back;
  rt::give_back_memory(self->runtime);
}

asio::ip::address plain_address(asio::ip::address a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

awaitable<void> ListenerCore::accept_connections() {
  auto self = shared_from_this();
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(runtime.io_context()), kTuple);
    {
      std::lock_guard l(m);
      if (stopping || !acceptor.is_open()) break;
    }
    if (ec) continue;  // a failed accept leaves the loop waiting for the next
    boost::system::error_code pec;
    auto from = socket.remote_endpoint(pec);
    if (pec) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    // An answer leaves as several TLS records (the header, then the body); with
    // Nagle's rule the last one would wait for the reader's delayed ack.
    boost::system::error_code no_delay;
    socket.set_option(tcp::no_delay(true), no_delay);
    const auto peer = plain_address(from.address());
    std::shared_ptr<Connection> conn, victim;
    {
      std::lock_guard l(m);
      if (admit(peer, victim)) {
        conn = std::make_shared<Connection>(self, std::move(socket), peer);
        conn->listed = live.insert(live.end(), conn.get());
      }
    }
    if (!conn) {
      boost::system::error_code ignored;
      socket.close(ignored);  // no handshake, no answer of any kind
      continue;
    }
    if (victim) asio::post(victim->strand, [victim] { victim->close_socket(); });
    asio::co_spawn(conn->strand, conn->answer_connection(), asio::detached);
  }
  ended.cancel();
}

void ListenerCore::stop_now() {
  std::vector<std::weak_ptr<Connection>> conns;
  {
    std::lock_guard l(m);
    if (stopping) return;
    stopping = true;
    for (Connection* c : live) conns.push_back(c->weak_from_this());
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
  reach(Stage::Handshaken);
  // The head limit covers the wait for the first bytes too.
  arm_close(core->limits.head);
  beast::flat_buffer buffer(kReadBufferMost);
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
    // What its streams held before a token is free now; the allocator is
    // asked to hand it back rather than keep it in its arenas.
    if (held_unproven) core->give_back_memory();
    co_return;
  }
  co_await serve_http1(std::move(buffer));
  if (unread_body) co_await linger_close();
  close_socket();
}

// A connection answered before its request's body was read, the client
// perhaps still sending it. Closed at once with those bytes unread, the
// kernel resets it, and the reset can overtake the answer: the client sees
// a broken connection instead of the 401 or 413. So the sending side is
// closed first and what still comes is read and dropped until the client
// closes too, within the stall limit and a bound of bytes.
awaitable<void> Connection::linger_close() {
  constexpr std::size_t kDrainBound = 8u << 20;
  arm_close(core->limits.stall);
  boost::system::error_code ignored;
  stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
  char sink[16 * 1024];
  for (std::size_t drained = 0; drained < kDrainBound;) {
    auto [ec, n] = co_await stream.next_layer().async_read_some(asio::buffer(sink), kTuple);
    if (ec) break;
    drained += n;
  }
  disarm();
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
    req.peer = peer_text;
    const bool keep_alive = parser.get().keep_alive();
    bool close_after = false;
    asked_in = forgotten_now();
    HeadVerdict verdict = co_await judge_head(core->routes, req);
    if (verdict.proven) prove(asked_in, verdict.device);
    if (verdict.answers_offer) reach(Stage::AnsweringOffer);
    if (verdict.refusal) {
      // Refused from its head: the body is not read, so unless there is
      // none the connection cannot be kept.
      bool keep = keep_alive && parser.is_done() && !stopping;
      bool written = co_await write_response(req, std::move(*verdict.refusal), keep);
      busy = false;
      if (!written || !keep) {
        unread_body = written && !parser.is_done();
        co_return;
      }
      continue;
    }
    auto limit = body_limit_for(req.target);
    if (limit) {
      auto outcome = co_await read_body_within_limits(parser, buffer, *limit, req, verdict.keep_body);
      if (outcome == BodyOutcome::Gone) co_return;
      if (outcome != BodyOutcome::Complete) {
        // Where the rest of the body would end is unknown: answer and close.
        unread_body = co_await write_response(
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
    reach(Stage::Handshaken);
    busy = false;
    if (!written || !keep) {
      unread_body = written && close_after;
      co_return;
    }
  }
}

// The body guard: the whole body within the time limit and the row's size
// limit, counting data bytes as they arrive; the piece that would cross the
// limit is dropped with everything before it. A broken or malformed body
// counts as too large.
awaitable<Connection::BodyOutcome> Connection::read_body_within_limits(
    bhttp::request_parser<bhttp::buffer_body>& parser, beast::flat_buffer& buffer, std::size_t limit, HttpRequest& req,
    bool keep) {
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
    if (keep) req.body.append(piece, got);
  }
  disarm();
  if (too_slow) outcome = BodyOutcome::TooSlow;
  if (outcome != BodyOutcome::Complete) req.body.clear();
  co_return outcome;
}

awaitable<bool> Connection::write_response(const HttpRequest& req, HttpResponse res, bool keep_alive) {
  if (res.proven) prove(asked_in, res.device);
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
    out.content_length(res.payload().size());
    bhttp::response_serializer<bhttp::empty_body> sr(out);
    sr.split(true);
    arm_close(core->limits.stall);
    auto [ec, n] = co_await bhttp::async_write_header(stream, sr, kTuple);
    disarm();
    co_return !ec;
  }
  // The body is sent from where it lies (the answer's own text, or a door
  // file's shared bytes), which `res` keeps until the last piece is out.
  using Span = bhttp::span_body<const char>;
  bhttp::response<Span> out;
  fill(out);
  const std::string_view payload = res.payload();
  out.body() = Span::value_type(payload.data(), payload.size());
  out.prepare_payload();
  // Piece by piece, each within the stall limit: a slow reader is served,
  // one that stops reading is let go.
  bhttp::response_serializer<Span> sr(out);
  arm_close(core->limits.stall);
  while (!sr.is_done()) {
    auto [ec, n] = co_await bhttp::async_write_some(stream, sr, kTuple);
    if (ec) {
      disarm();
      co_return false;
    }
    watchdog.extend(core->limits.stall);
  }
  disarm();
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
  conn_.arm_close(conn_.core->limits.stall);
  while (done < bytes.size()) {
    auto [ec, n] =
        co_await conn_.stream.async_write_some(asio::buffer(bytes.data() + done, bytes.size() - done), kTuple);
    if (ec) {
      conn_.disarm();
      co_return false;
    }
    conn_.watchdog.extend(conn_.core->limits.stall);
    done += n;
  }
  conn_.disarm();
  co_return true;
}

asio::any_io_executor Http2Session::executor() const { return conn_.strand; }
const RouteState& Http2Session::routes() const { return conn_.core->routes; }
const ListenerLimits& Http2Session::limits() const { return conn_.core->limits; }
rt::Clock& Http2Session::clock() const { return conn_.core->clock; }
const std::string& Http2Session::peer() const { return conn_.peer_text; }
bool Http2Session::proven() const { return conn_.is_proven(); }
std::uint64_t Http2Session::forgotten_now() const { return conn_.forgotten_now(); }
void Http2Session::mark_proven(std::uint64_t in, const DeviceId& device) { conn_.prove(in, device); }
void Http2Session::close_transport() { conn_.close_socket(); }
void Http2Session::end_sending() {
  conn_.arm_close(conn_.core->limits.stall);
  boost::system::error_code ignored;
  conn_.stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ignored);
}
void Http2Session::answering_offer(bool answering) {
  conn_.reach(answering ? Connection::Stage::AnsweringOffer : Connection::Stage::Handshaken);
}

void Http2Session::unproven_held(std::size_t bytes) {
  conn_.core->unproven_bytes.fetch_add(bytes);
  conn_.held_unproven = true;
}

void Http2Session::unproven_dropped(std::size_t bytes) { conn_.core->unproven_bytes.fetch_sub(bytes); }

// ---- RunningListener --------------------------------------------------------

std::uint16_t RunningListener::port() const { return core_->bound_port; }

void RunningListener::close() { core_->stop_now(); }

std::size_t RunningListener::connections() const {
  std::lock_guard l(core_->m);
  return core_->held;
}

std::size_t RunningListener::unproven_bytes() const { return core_->unproven_bytes.load(); }

std::size_t RunningListener::memory_given_back() const { return core_->given_back.load(); }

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
