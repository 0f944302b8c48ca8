// The bridge's server: every piece of Boost.Asio and Boost.Beast of the shell
// lives in this one file (their templates are slow to compile). What it
// decides without them lives beside it: who a request is (bridge_auth), which
// connection without a credential makes room (bridge_admission), and what a
// window's message asks for (bridge_calls).
#include "qv/shell/bridge.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "bridge_admission.h"
#include "bridge_auth.h"
#include "bridge_calls.h"
#include "messages.h"
#include "qv/core/wipe.h"

namespace qv::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

using bridge::Auth;
using bridge::kWindowPrefix;
using bridge::path_of;

constexpr std::string_view kTarget = "bridge";

std::string js_string(std::string_view s) {
  std::string out;
  write_json_string(s, out);
  return out;
}

struct Session;

// The piece a message above the limit is read through, overwritten after each read.
constexpr std::size_t kPastPiece = 64 * 1024;

// The websocket stream unmasks each frame in place in a read buffer of its
// own (a ring of 1536 bytes inside the stream), which it keeps, and lets go
// of unwiped, whatever the message said. Its free part (every byte but those
// of a message not yet read) is overwritten after each message, and the
// whole of it once nothing more is read; the stream offers no way to it, so
// its one member is reached by the rule that an explicit instantiation may
// name any member.
using WindowStream = websocket::stream<beast::tcp_stream>;
template <auto Member>
struct StreamInsides {
  friend auto& stream_insides(WindowStream& ws) { return ws.*Member; }
};
template struct StreamInsides<&WindowStream::impl_>;
auto& stream_insides(WindowStream& ws);

void wipe_read_buffer(WindowStream& ws, bool read_no_more = false) {
  auto& insides = stream_insides(ws);
  if (!insides) return;
  auto& ring = insides->rd_buf;
  if (read_no_more) ring.clear();
  for (auto b : beast::buffers_range(ring.prepare(ring.max_size() - ring.size()))) wipe_memory(b.data(), b.size());
}

// One accepted connection while it serves plain HTTP.
struct Peer : bridge::Stranger {
  explicit Peer(tcp::socket s) : stream(std::move(s)) {}
  beast::tcp_stream stream;
};

// What a connection that must make room is told: the HTTP status of a busy
// server, so that a client sees why and may come back, rather than a socket
// closed under it.
const std::string kBusyResponse =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Retry-After: 1\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: " +
    std::to_string(msg::kTooManyOpening.size()) +
    "\r\n"
    "Connection: close\r\n"
    "\r\n" +
    std::string(msg::kTooManyOpening);

bool out_of_descriptors(const boost::system::error_code& ec) {
  return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::no_buffer_space || ec == boost::system::errc::not_enough_memory;
}

}  // namespace

struct Bridge::Impl : std::enable_shared_from_this<Bridge::Impl> {
  explicit Impl(BridgeOptions o) : opts(std::move(o)), admission(opts.stranger_limit) {}

  BridgeOptions opts;
  bridge::Admission admission;
  bridge::Credentials credentials;
  std::shared_ptr<CommandSink> sink;
  const AssetTable* assets = nullptr;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
  std::string host;    // "127.0.0.1:PORT"
  std::string origin;  // "http://127.0.0.1:PORT"
  std::atomic<bool> stopped{false};
  // The number of the last page socket opened.
  std::atomic<std::uint64_t> last_connection{0};

  mutable std::mutex mu;  // guards the windows' sockets
  std::set<std::shared_ptr<Session>> sessions;

  void log(LogLevel lv, std::string_view msg) const {
    if (opts.log) opts.log(lv, kTarget, msg);
  }

  Auth authenticate(const http::request<http::string_body>& req) const {
    return credentials.authenticate(req.target(), req[http::field::authorization]);
  }
  bool well_formed(http::request<http::string_body>& req) const;
  // `auth`: what authenticate() found in `req`, read once by the caller.
  http::response<http::string_body> handle_http(const http::request<http::string_body>& req, const Auth& auth);
  awaitable<void> serve(tcp::socket sock);
  awaitable<void> accept_loop();
  void admit_stranger(const std::shared_ptr<Peer>& p);
  bool shed_stranger(std::uint64_t except, bool urgent = false);
  void broadcast(std::optional<std::string_view> label, std::string_view event, const Json& payload);
};

namespace {

class ChannelImpl;

// One message as it goes into a WebSocket frame: a channel's envelope around
// the message's own text, which is written once by its producer and never
// copied into another string on its way to the socket.
struct Frame {
  std::string head;
  std::string body;
  std::string_view tail;
  std::size_t size() const { return head.size() + body.size() + tail.size(); }
  std::array<asio::const_buffer, 3> buffers() const {
    return {asio::buffer(head), asio::buffer(body), asio::buffer(tail.data(), tail.size())};
  }
};

// One window's socket: its read loop, its send queue and its channels.
struct Session : std::enable_shared_from_this<Session>, bridge::WindowSocket {
  Session(std::shared_ptr<Bridge::Impl> b, tcp::socket s, std::string l, std::uint64_t n)
      : bridge(std::move(b)), ws(std::move(s)), label(std::move(l)), number(n) {}

  std::shared_ptr<Bridge::Impl> bridge;
  WindowStream ws;
  std::string label;
  std::uint64_t number;  // 0 for the command-line client

  std::mutex qmu;
  std::condition_variable qcv;
  std::deque<Frame> queue;
  Frame writing_now;
  std::size_t queued_bytes = 0;
  bool writing = false;
  bool closed = false;
  // Set when the socket is to close with this code and reason once the
  // queue is out; the close frame goes through the writer, the stream's one
  // writer.
  std::optional<websocket::close_reason> closing;
  bool finishing = false;  // close once what is queued has been written
  std::vector<std::function<void()>> writable_waiters;
  std::set<std::string, std::less<>> listening;
  std::map<std::uint64_t, std::weak_ptr<ChannelImpl>> channels;

  // Queues one message. `wait`: block while the queue is over its limit
  // (channel producers); `try_only`: fail instead of waiting.
  bool enqueue(std::string msg, bool wait, bool try_only = false);
  // The same for a frame, which is moved from only when it is queued.
  // `answers`: the frame is the answer to that call, and is replaced by a
  // refusal of the call where the queue has no room for it. `refused`: the
  // frame is a channel's message, and one larger than the queue has room
  // for is not queued, `refused` saying why.
  bool enqueue_frame(Frame& frame, bool wait, bool try_only, std::optional<std::int64_t> answers = std::nullopt,
                     std::optional<std::string>* refused = nullptr);
  void write_next();
  void close_down();
  bool closing_requested() {
    std::lock_guard lk(qmu);
    return closing.has_value();
  }
  // Closes once the queue is written: answers handed over before the bridge
  // stops still reach their window.
  void finish();
  bool listens(std::string_view event) {
    std::lock_guard lk(qmu);
    return !closed && listening.contains(event);
  }
  awaitable<void> read_loop(http::request<http::string_body> req);

  // The socket as the reading of its messages sees it.
  const std::string& window() const override { return label; }
  std::uint64_t connection() const override { return number; }
  void send(std::string text) override { enqueue(std::move(text), false); }
  std::function<void(std::string)> sender() override {
    return [weak = weak_from_this()](std::string text) {
      if (auto s = weak.lock()) s->enqueue(std::move(text), false);
    };
  }
  std::function<void(std::int64_t, std::string)> answerer() override {
    return [weak = weak_from_this()](std::int64_t id, std::string text) {
      if (auto s = weak.lock()) {
        Frame f{{}, std::move(text), {}};
        s->enqueue_frame(f, false, false, id);
      }
    };
  }
  void listen(const std::string& event, bool on) override {
    std::lock_guard lk(qmu);
    if (on) listening.insert(event);
    else listening.erase(event);
  }
  void emit(std::optional<std::string_view> to, std::string_view event, const Json& payload) override;
  ChannelOpener channel_opener() override;
  CommandSink& commands() override { return *bridge->sink; }
  const GrantOf& grants() const override { return bridge->opts.grants; }
  bool carries_secrets(std::string_view command) const override {
    return bridge->opts.carries_secrets && bridge->opts.carries_secrets(command);
  }
};

class ChannelImpl final : public Channel {
 public:
  ChannelImpl(std::weak_ptr<Session> s, std::uint64_t id) : session_(std::move(s)), id_(id) {}

  bool send(Json message) override { return put(message, true, false); }
  bool try_send(Json& message) override { return put(message, false, true); }
  bool try_send_text(std::string& text) override {
    std::lock_guard lk(mu_);
    if (ended_ || socket_closed_) return false;
    auto s = session_.lock();
    if (!s) return false;
    Frame f{head(), std::move(text), "}"};
    if (!s->enqueue_frame(f, false, true, std::nullopt, &refused_)) {
      text = std::move(f.body);
      return false;
    }
    ++next_;
    return true;
  }

  void when_writable(std::function<void()> fn) override {
    auto s = session_.lock();
    // A message refused as too large waits for nothing: its producer is
    // woken at once to read the refusal.
    if (!s || closed() || refusal()) {
      fn();
      return;
    }
    {
      std::unique_lock lk(s->qmu);
      // A closing socket takes nothing more: the writer waits for it to be
      // gone, as for room.
      if (!s->closed && (s->closing || s->queued_bytes >= s->bridge->opts.send_queue_limit)) {
        s->writable_waiters.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  void end() override {
    std::lock_guard lk(mu_);
    if (ended_) return;
    ended_ = true;
    auto s = session_.lock();
    if (!s) return;
    std::string m = "{\"channel\":" + std::to_string(id_) + ",\"index\":" + std::to_string(next_) + ",\"end\":true}";
    s->enqueue(std::move(m), false);
  }

  bool closed() const override {
    std::lock_guard lk(mu_);
    return ended_ || socket_closed_;
  }

  void on_close(std::function<void()> fn) override {
    {
      std::lock_guard lk(mu_);
      if (!socket_closed_) {
        close_fns_.push_back(std::move(fn));
        return;
      }
    }
    fn();
  }

  std::uint64_t sent() const override {
    std::lock_guard lk(mu_);
    return next_;
  }

  std::optional<std::string> refusal() const override {
    std::lock_guard lk(mu_);
    return refused_;
  }

  void socket_gone() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lk(mu_);
      socket_closed_ = true;
      fns.swap(close_fns_);
    }
    for (auto& f : fns) f();
  }

 private:
  bool put(Json& message, bool wait, bool try_only) {
    std::lock_guard lk(mu_);  // keeps index order and queue order together
    if (ended_ || socket_closed_) return false;
    auto s = session_.lock();
    if (!s) return false;
    Frame f{head(), {}, "}"};
    write_json(message, f.body);
    if (!s->enqueue_frame(f, wait, try_only, std::nullopt, &refused_)) return false;
    ++next_;
    return true;
  }

  std::string head() const {
    return "{\"channel\":" + std::to_string(id_) + ",\"index\":" + std::to_string(next_) + ",\"message\":";
  }

  std::weak_ptr<Session> session_;
  std::uint64_t id_;
  mutable std::mutex mu_;
  std::uint64_t next_ = 0;
  bool ended_ = false;
  bool socket_closed_ = false;
  // Why the last message was not queued, when it was too large to be.
  std::optional<std::string> refused_;
  std::vector<std::function<void()>> close_fns_;
};

bool Session::enqueue(std::string msg, bool wait, bool try_only) {
  Frame f{{}, std::move(msg), {}};
  return enqueue_frame(f, wait, try_only);
}

bool Session::enqueue_frame(Frame& frame, bool wait, bool try_only, std::optional<std::int64_t> answers,
                            std::optional<std::string>* refused) {
  const auto& o = bridge->opts;
  if (refused) refused->reset();
  std::unique_lock lk(qmu);
  if (try_only && queued_bytes >= o.send_queue_limit) return false;
  if (wait) qcv.wait(lk, [&] { return closed || closing || queued_bytes < o.send_queue_limit; });
  if (closed || closing) return false;
  // One answer or message past what the queue can hold would be taken for
  // a window that stopped reading, and end the socket with every other
  // call and channel on it: the call is told why instead. A channel's
  // message is sent only while the queue is below its limit, so one that
  // does not fit then never will.
  if (answers || refused) {
    const std::uint64_t room = o.send_queue_hard_limit - std::min(queued_bytes, o.send_queue_hard_limit);
    if (frame.size() > room) {
      const std::uint64_t size = frame.size();
      lk.unlock();
      if (refused) {
        bridge->log(LogLevel::Warn, msg::message_too_large_logged(size, room));
        *refused = msg::message_too_large(size, room);
        return false;
      }
      frame = Frame{};
      bridge->log(LogLevel::Warn, msg::answer_too_large_logged(size, room));
      Frame told{{}, bridge::answer_too_large(*answers, size, room), {}};
      return enqueue_frame(told, false, false);
    }
  }
  queued_bytes += frame.size();
  queue.push_back(std::move(frame));
  if (queued_bytes > o.send_queue_hard_limit) {
    lk.unlock();
    bridge->log(LogLevel::Warn, "a window stopped reading its socket; closing it");
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->close_down(); });
    return false;
  }
  if (!writing) {
    writing = true;
    lk.unlock();
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->write_next(); });
  }
  return true;
}

void Session::write_next() {
  bool finished = false;
  bool next = false;
  {
    std::lock_guard lk(qmu);
    if (!closed && queue.empty() && closing) {
      ws.async_close(*closing, [self = shared_from_this()](beast::error_code) {});
      return;  // `writing` stays set: nothing is written after the close
    }
    if (closed || queue.empty()) {
      writing = false;
      finished = finishing && !closed;
    } else {
      writing_now = std::move(queue.front());
      queue.pop_front();
      next = true;
    }
  }
  if (finished) close_down();
  if (!next) return;
  ws.text(true);
  ws.async_write(writing_now.buffers(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    std::vector<std::function<void()>> ready;
    {
      std::lock_guard lk(self->qmu);
      self->queued_bytes -= self->writing_now.size();
      self->writing_now = Frame{};
      if (!self->closing && self->queued_bytes < self->bridge->opts.send_queue_limit)
        ready.swap(self->writable_waiters);
    }
    self->qcv.notify_all();
    for (auto& f : ready) f();
    if (ec) {
      self->close_down();
      return;
    }
    self->write_next();
  });
}

void Session::finish() {
  {
    std::lock_guard lk(qmu);
    if (closed) return;
    if (writing) {
      finishing = true;
      return;
    }
  }
  close_down();
}

void Session::close_down() {
  std::vector<std::shared_ptr<ChannelImpl>> chans;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lk(qmu);
    if (closed) return;
    closed = true;
    queue.clear();
    for (auto& [id, w] : channels) {
      if (auto c = w.lock()) chans.push_back(std::move(c));
    }
    channels.clear();
    waiters.swap(writable_waiters);
  }
  qcv.notify_all();
  for (auto& c : chans) c->socket_gone();
  for (auto& f : waiters) f();
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws).socket().close(ignored);
  if (number != 0 && bridge->sink) bridge->sink->connection_closed(number);
  std::lock_guard lk(bridge->mu);
  bridge->sessions.erase(shared_from_this());
}

void Session::emit(std::optional<std::string_view> to, std::string_view event, const Json& payload) {
  bridge->broadcast(to, event, payload);
}

ChannelOpener Session::channel_opener() {
  std::weak_ptr<Session> weak = weak_from_this();
  return ChannelOpener([weak](std::uint64_t cid) -> std::shared_ptr<Channel> {
    auto s = weak.lock();
    if (!s) return nullptr;
    auto c = std::make_shared<ChannelImpl>(weak, cid);
    {
      std::lock_guard lk(s->qmu);
      if (!s->closed) {
        s->channels[cid] = c;
        return c;
      }
    }
    c->socket_gone();
    return c;
  });
}

awaitable<void> Session::read_loop(http::request<http::string_body> req) {
  auto self = shared_from_this();
  try {
    beast::get_lowest_layer(ws).expires_never();
    ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    // The limit is this loop's own: the stream's would end the socket, and
    // with it every call and channel of the window, for one message too many
    // (a console's text past it). A message above it is read past instead,
    // never held whole, and its call is answered why.
    ws.read_message_max(0);
    const std::size_t limit = bridge->opts.inbound_limit;
    // Each message goes out as one frame. Left on, the stream cuts every
    // message past 4 KiB into frames of 4 KiB, each its own write: a chunk
    // of 64 feed messages took five system calls, a result chunk hundreds.
    // The window reads the same message either way.
    ws.auto_fragment(false);
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvantel"); }));
    co_await ws.async_accept(req, use_awaitable);
    // Closes the socket once what is queued is out, for a message nothing in
    // which can be answered, with the code of its fault and the program's
    // sentence for it: the page rejects what it waits for with that.
    auto close_for = [this, limit](bridge::MessageFault fault, std::uint64_t size = 0) {
      using bridge::MessageFault;
      const websocket::close_code code = fault == MessageFault::NotJson    ? websocket::close_code::bad_payload
                                         : fault == MessageFault::TooLarge ? websocket::close_code::too_big
                                         : fault == MessageFault::Binary   ? websocket::close_code::unknown_data
                                                                           : websocket::close_code::policy_error;
      const std::string reason = bridge::close_reason(fault, size, limit);
      bool start = false;
      {
        std::lock_guard lk(qmu);
        closing = websocket::close_reason(code, reason);
        start = !writing;
        writing = true;
      }
      qcv.notify_all();
      if (start) write_next();
    };
    for (;;) {
      // A call may carry a password: each message's buffer, and every one
      // it grew out of, is overwritten before it goes back (a small cost
      // beside reading the message). It is read where it lies. Past the
      // limit the buffer goes, and the rest passes through a small piece
      // overwritten after each read, with only the call's id learnt from it.
      beast::basic_flat_buffer<WipingAllocator<char>> buf;
      std::optional<bridge::CallIdScanner> past;
      std::unique_ptr<char[]> piece;
      std::uint64_t size = 0;
      do {
        if (!past) {
          // At most one byte past the limit: enough to know the message is over it.
          size += co_await ws.async_read_some(buf, limit == 0 ? 0 : limit + 1 - buf.size(), use_awaitable);
          if (limit != 0 && buf.size() > limit) {
            past.emplace();
            const auto held = buf.cdata();
            past->feed(std::string_view(static_cast<const char*>(held.data()), held.size()));
            buf.clear();
            buf.shrink_to_fit();
            piece = std::make_unique<char[]>(kPastPiece);
          }
        } else {
          const std::size_t n = co_await ws.async_read_some(asio::buffer(piece.get(), kPastPiece), use_awaitable);
          size += n;
          past->feed(std::string_view(piece.get(), n));
          wipe_memory(piece.get(), n);
        }
        wipe_read_buffer(ws);
      } while (!ws.is_message_done());
      wipe_read_buffer(ws);
      if (closing_requested()) continue;  // the peer's close answer ends the loop
      // The calls are text: a binary message is no call, and left unanswered
      // its sender would wait for ever.
      if (!ws.got_text()) {
        bridge->log(LogLevel::Warn, "a window sent a binary message; its socket was closed");
        close_for(bridge::MessageFault::Binary);
        continue;
      }
      if (past) {
        bridge->log(LogLevel::Warn, "a window sent a call larger than the bridge reads; it was refused");
        if (auto id = past->id()) enqueue(bridge::oversized_answer(*id, size, limit), false);
        else close_for(bridge::MessageFault::TooLarge, size);
        continue;
      }
      const auto data = buf.cdata();
      const std::string_view text(static_cast<const char*>(data.data()), data.size());
      if (auto fault = bridge::handle_message(text, *this)) close_for(*fault);
    }
  } catch (const std::exception&) {
  }
  // A message cut off by the socket's end was unmasked as far as it came.
  wipe_read_buffer(ws, true);
  close_down();
}

void set_common_headers(http::response<http::string_body>& res) {
  res.set(http::field::server, "quorvantel");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set(http::field::cache_control, "no-store");
}

http::response<http::string_body> text_response(unsigned version, http::status st, std::string_view body) {
  http::response<http::string_body> res{st, version};
  set_common_headers(res);
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(body);
  res.prepare_payload();
  return res;
}

}  // namespace

// One Host header, and a target in origin form (bridge::origin_form): a
// second Host header would let two readers of the request disagree on where
// it goes.
bool Bridge::Impl::well_formed(http::request<http::string_body>& req) const {
  auto hosts = req.equal_range(http::field::host);
  if (std::distance(hosts.first, hosts.second) != 1) return false;
  if (req.target().starts_with("/")) return true;
  auto target = bridge::origin_form(req.target(), origin);
  if (!target) return false;
  req.target(*target);
  return true;
}

http::response<http::string_body> Bridge::Impl::handle_http(const http::request<http::string_body>& req,
                                                            const Auth& auth) {
  const unsigned v = req.version();
  if (req[http::field::host] != host) return text_response(v, http::status::forbidden, msg::kHttpRefused);
  if (req.method() != http::verb::get && req.method() != http::verb::head)
    return text_response(v, http::status::method_not_allowed, msg::kHttpRefused);
  std::string_view target = req.target();
  std::string_view path = path_of(target);

  if (path.starts_with("/launch/")) {
    auto l = credentials.exchange(path.substr(8));
    if (!l) return text_response(v, http::status::forbidden, msg::kHttpRefused);
    http::response<http::string_body> res{http::status::see_other, v};
    set_common_headers(res);
    std::string loc = std::string(kWindowPrefix) + l->credential + l->page +
                      (l->page.find('?') == std::string::npos ? "?" : "&") + "window=" + l->label;
    res.set(http::field::location, loc);
    res.prepare_payload();
    return res;
  }

  if (!auth.any()) return text_response(v, http::status::unauthorized, msg::kHttpRefused);
  target = auth.target;
  path = path_of(target);
  std::optional<std::string> label = bridge::choose_label(auth, target);

  if (path == "/qv-shell.js") {
    if (!label) return text_response(v, http::status::forbidden, msg::kHttpRefused);
    http::response<http::string_body> res{http::status::ok, v};
    set_common_headers(res);
    res.set(http::field::content_type, "text/javascript");
    const std::string base = auth.credential.empty() ? std::string() : std::string(kWindowPrefix) + auth.credential;
    // `limit`: the largest call the socket reads, so that the page refuses a
    // larger one itself rather than send what would only be read past.
    res.body() = "window.__QUORVANTEL__ = Object.freeze({ label: " + js_string(*label) +
                 ", ipc: " + js_string(base + "/ipc?window=" + *label) +
                 ", limit: " + std::to_string(opts.inbound_limit) + " });\n";
    res.prepare_payload();
    return res;
  }
  if (path == "/ipc") return text_response(v, http::status::bad_request, msg::kHttpRefused);

  ServeOptions so;
  so.ipc_origin = origin;
  so.debug_log = [this](std::string_view line) { log(LogLevel::Debug, line); };
  auto served = serve_asset(*assets, target, so);
  if (!served.ok()) {
    log(LogLevel::Error, served.error());
    return text_response(v, http::status::not_found, msg::kHttpNotFound);
  }
  http::response<http::string_body> res{http::status::ok, v};
  set_common_headers(res);
  res.set(http::field::content_type, served->type);
  if (!served->policy.empty()) {
    res.set("Content-Security-Policy", served->policy);
    if (label) {
      // The page's shell script learns the label its credential was bound to.
      const std::string base = auth.credential.empty() ? std::string() : std::string(kWindowPrefix) + auth.credential;
      const std::string to = "src=\"" + base + "/qv-shell.js?window=" + *label + "\"";
      std::string& b = served->body;
      for (const std::string from : {"src=\"/qv-shell.js\"", "src=\"./qv-shell.js\""})
        for (auto p = b.find(from); p != std::string::npos; p = b.find(from, p + to.size()))
          b.replace(p, from.size(), to);
    }
  }
  res.body() = std::move(served->body);
  res.prepare_payload();
  if (req.method() == http::verb::head) res.body().clear();
  return res;
}

void Bridge::Impl::admit_stranger(const std::shared_ptr<Peer>& p) {
  std::size_t over = admission.admit(p);
  while (over-- > 0 && shed_stranger(p->id)) {
  }
}

// Closes the connection without a credential that admission chooses (never
// `except`). False when none is left. `urgent`: the process is out of
// descriptors, and the victim's is needed at once, answered or not.
bool Bridge::Impl::shed_stranger(std::uint64_t except, bool urgent) {
  auto chosen = admission.choose(except);
  if (!chosen) return false;
  auto victim = std::static_pointer_cast<Peer>(*chosen);
  if (!victim) return true;
  // On the connection's own strand, where nothing else touches the stream
  // at that moment. A connection waiting for its request is answered 503
  // now and its sending side shut; whatever it sends still is read and
  // dropped, so that closing it cannot reset the answer away, and a timer
  // closes it when it sends nothing. One in the middle of a request or an
  // answer is answered or let go by its own coroutine when that ends.
  asio::post(victim->stream.get_executor(), [victim, urgent] {
    if (victim->trusted || (victim->shed && !urgent)) return;
    victim->shed = true;
    auto& sock = victim->stream.socket();
    beast::error_code ec;
    if (urgent) {
      if (victim->idle.load() && !victim->answered) {
        sock.non_blocking(true, ec);
        (void)sock.write_some(asio::buffer(kBusyResponse.data(), kBusyResponse.size()), ec);
      }
      victim->answered = true;
      sock.shutdown(tcp::socket::shutdown_both, ec);
      sock.close(ec);
      return;
    }
    if (!victim->idle.load()) return;
    sock.non_blocking(true, ec);
    std::size_t off = 0;
    while (off < kBusyResponse.size()) {
      std::size_t n = sock.write_some(asio::buffer(kBusyResponse.data() + off, kBusyResponse.size() - off), ec);
      if (ec) break;
      off += n;
    }
    victim->answered = true;
    sock.shutdown(tcp::socket::shutdown_send, ec);
    auto timer = std::make_shared<asio::steady_timer>(victim->stream.get_executor());
    timer->expires_after(std::chrono::seconds(2));
    timer->async_wait([victim, timer](const boost::system::error_code&) {
      beast::error_code ignored;
      victim->stream.socket().close(ignored);
    });
  });
  return true;
}

awaitable<void> Bridge::Impl::serve(tcp::socket sock) {
  auto self = shared_from_this();
  auto peer = std::make_shared<Peer>(std::move(sock));
  admit_stranger(peer);
  beast::tcp_stream& stream = peer->stream;
  beast::flat_buffer buf;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(32 * 1024);
      parser.body_limit(64 * 1024);
      stream.expires_after(std::chrono::seconds(60));
      peer->idle = buf.size() == 0;
      co_await http::async_read(stream, buf, parser, use_awaitable);
      peer->idle = false;
      if (peer->shed) {
        if (!peer->answered) {
          auto res = text_response(parser.get().version(), http::status::service_unavailable, msg::kTooManyOpening);
          res.set(http::field::retry_after, "1");
          res.keep_alive(false);
          co_await http::async_write(stream, res, use_awaitable);
        }
        break;
      }
      http::request<http::string_body> req = parser.release();
      if (!well_formed(req)) {
        auto res = text_response(req.version(), http::status::bad_request, msg::kHttpRefused);
        res.keep_alive(false);
        co_await http::async_write(stream, res, use_awaitable);
        break;
      }
      if (websocket::is_upgrade(req)) {
        Auth auth = authenticate(req);
        std::optional<std::string> label;
        bool ok = req[http::field::host] == host && req[http::field::origin] == origin && auth.any() &&
                  path_of(auth.target) == "/ipc" && (label = bridge::choose_label(auth, auth.target)).has_value();
        if (!ok || stopped) {
          auto res = text_response(req.version(), http::status::forbidden, msg::kHttpRefused);
          res.keep_alive(false);
          co_await http::async_write(stream, res, use_awaitable);
          co_return;
        }
        admission.trust(*peer);
        const std::uint64_t number = auth.cli ? 0 : ++last_connection;
        auto session = std::make_shared<Session>(self, stream.release_socket(), *label, number);
        {
          std::lock_guard lk(mu);
          sessions.insert(session);
        }
        co_await session->read_loop(std::move(req));
        co_return;
      }
      // A launch address is exchanged in handle_http, but its target is no
      // window's path: what it proves is the same before and after.
      Auth auth = authenticate(req);
      auto res = handle_http(req, auth);
      if (auth.any() || (res.result() == http::status::see_other && path_of(req.target()).starts_with("/launch/")))
        admission.trust(*peer);
      res.keep_alive(req.keep_alive());
      co_await http::async_write(stream, res, use_awaitable);
      if (!res.keep_alive() || peer->shed) break;
    }
  } catch (const std::exception&) {
  }
  admission.forget(*peer);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
}

awaitable<void> Bridge::Impl::accept_loop() {
  auto self = shared_from_this();
  asio::steady_timer pause(ioc);
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket sock{asio::make_strand(ioc)};
    boost::system::error_code ec;
    co_await acceptor.async_accept(sock, asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (stopped || ec == asio::error::operation_aborted) co_return;
      if (out_of_descriptors(ec)) {
        // The waiting connection stays queued and the listener stays
        // readable: accepting again at once would spin. Make room by
        // closing a connection that has shown no credential, and wait.
        shed_stranger(0, true);
        pause.expires_after(backoff);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        backoff = std::min(backoff * 2, std::chrono::milliseconds(200));
      }
      continue;
    }
    backoff = std::chrono::milliseconds(5);
    // Every message is written whole and at once; holding a frame's tail
    // back until the peer's acknowledgement of the last one (Nagle) only
    // delays result chunks, whose next ones wait for the window's answer.
    sock.set_option(tcp::no_delay(true), ec);
    auto ex = sock.get_executor();
    asio::co_spawn(ex, serve(std::move(sock)), asio::detached);
  }
}

void Bridge::Impl::broadcast(std::optional<std::string_view> label, std::string_view event, const Json& payload) {
  std::vector<std::shared_ptr<Session>> targets;
  {
    std::lock_guard lk(mu);
    for (auto& s : sessions) {
      if (!label || s->label == *label) targets.push_back(s);
    }
  }
  if (targets.empty()) return;
  std::string m = "{\"event\":";
  write_json_string(event, m);
  m += ",\"payload\":";
  write_json(payload, m);
  m.push_back('}');
  for (auto& s : targets) {
    if (s->listens(event)) s->enqueue(m, false);
  }
}

Result<std::unique_ptr<Bridge>, std::string> Bridge::start(BridgeOptions opts, std::shared_ptr<CommandSink> sink) {
  auto impl = std::make_shared<Impl>(std::move(opts));
  impl->sink = std::move(sink);
  impl->assets = impl->opts.assets ? impl->opts.assets : &embedded_assets();
  auto addr = asio::ip::make_address_v4("127.0.0.1");
  boost::system::error_code ec;
  auto try_port = [&](std::uint16_t p) {
    ec.clear();
    tcp::acceptor a{impl->ioc};
    a.open(tcp::v4(), ec);
    if (ec) return false;
    a.set_option(asio::socket_base::reuse_address(true), ec);
    a.bind(tcp::endpoint(addr, p), ec);
    if (ec) return false;
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    impl->acceptor = std::move(a);
    return true;
  };
  if (!(impl->opts.preferred_port != 0 && try_port(impl->opts.preferred_port)) && !try_port(0))
    return err(std::string(msg::kCannotListen) + ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  impl->host = "127.0.0.1:" + std::to_string(impl->port);
  impl->origin = "http://" + impl->host;
  impl->work.emplace(impl->ioc.get_executor());
  asio::co_spawn(impl->ioc, impl->accept_loop(), asio::detached);
  int n = impl->opts.threads < 1 ? 1 : impl->opts.threads;
  for (int i = 0; i < n; ++i) {
    impl->threads.emplace_back([i = impl.get()] {
      for (;;) {
        try {
          i->ioc.run();
          return;
        } catch (const std::exception& e) {
          i->log(LogLevel::Error, std::string("a bridge task failed: ") + e.what());
        }
      }
    });
  }
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
Bridge::~Bridge() { stop(); }

std::uint16_t Bridge::port() const { return impl_->port; }
std::string Bridge::origin() const { return impl_->origin; }
std::string Bridge::cli_credential() const { return impl_->credentials.cli_secret(); }

std::string Bridge::launch_address(std::string_view label, std::string_view page) {
  std::string p(page.empty() ? "/index.html" : page);
  if (p.front() != '/') p.insert(p.begin(), '/');
  return impl_->origin + "/launch/" + impl_->credentials.issue_launch(std::string(label), std::move(p));
}

void Bridge::emit(std::string_view event, const Json& payload) { impl_->broadcast(std::nullopt, event, payload); }
void Bridge::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  impl_->broadcast(label, event, payload);
}

void Bridge::stop() {
  if (impl_->stopped.exchange(true)) return;
  asio::post(impl_->ioc, [i = impl_] {
    boost::system::error_code ec;
    i->acceptor.close(ec);
  });
  std::vector<std::shared_ptr<Session>> all;
  {
    std::lock_guard lk(impl_->mu);
    all.assign(impl_->sessions.begin(), impl_->sessions.end());
  }
  for (auto& s : all) asio::post(s->ws.get_executor(), [s] { s->finish(); });
  impl_->work.reset();
  // What was queued before the stop is written first; a window that does not
  // read holds the stop for a bounded moment only. Sockets still being read
  // keep the loop alive, so it is stopped then.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    {
      std::lock_guard lk(impl_->mu);
      if (impl_->sessions.empty()) break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  impl_->ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  std::lock_guard lk(impl_->mu);
  impl_->sessions.clear();
}

}  // namespace qv::shell
