#include "http2.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nghttp2/nghttp2.h>

#include <cstring>
#include <map>

#include "deadline.h"
#include "qv/serve/messages.h"
#include "qv/core/ascii_case.h"

namespace qv::serve {

namespace asio = boost::asio;
using boost::asio::awaitable;

namespace {
constexpr std::uint32_t kHeaderListMost = 16'384;
// The most of a connection's outgoing frames gathered before they are
// written. Windows are the client's to open: gathering all a wide window
// lets through would copy every answer in flight, door files shared by
// every stream included, to a client that may never read them.
constexpr std::size_t kWriteBatchMost = 256 * 1024;
// The most streams a connection may have us reset for its own faults. A
// stream reset no longer counts against the 200 open at once, while what
// its head began (judging it, answering it) goes on; nghttp2 bounds the
// resets a client sends, not those it makes us send, so a client could
// otherwise begin work without end on one connection. Streams refused for
// want of room count too: a client that keeps opening past the 200 it may
// hold is at fault in the same way. A stream we end after answering it
// (NO_ERROR) or cancel at the stall limit (CANCEL) is not counted: the one
// costs the client an answer's wait, the other the stall limit.
constexpr std::size_t kLocalResetsMost = 1024;
// The most read and ignored after such an ending, before the connection is
// closed all the same.
constexpr std::size_t kDrainMost = 8u << 20;
}  // namespace

struct H2Stream {
  HttpRequest req;
  std::optional<std::size_t> limit;
  std::size_t left = 0;
  bool head = false;             // HEAD: answered without its body
  bool answered = false;         // a response was submitted
  bool complete = false;         // the whole request arrived
  bool peer_ended = false;       // the client ended its side of the stream
  bool judging = false;          // its head is being judged; its body waits
  bool dispatch_judged = false;  // it ended while judged: dispatch once judged
  bool keep_body = true;         // false: a method its row does not take; the body is counted, not kept
  bool proven = false;           // its head carries a device's token: it holds nothing against the budget
  bool answers_offer = false;    // a pairing sent while a code was on offer: the connection keeps its slot
  std::size_t head_bytes = 0;    // the header list as the settings count it
  std::uint64_t asked_in = 0;    // the count of forgotten devices when its head came
  std::size_t held = 0;          // bytes it holds against the connection's budget
  std::size_t held_proven = 0;   // body bytes a device's stream holds while its body comes
  std::string out_owned;         // the response body being sent, when the answer's own
  std::shared_ptr<const std::string> out_shared;  // or a door file's shared bytes
  std::string_view out;
  std::size_t sent = 0;
  std::shared_ptr<AnswerBudget::Ticket> ticket;  // an answer's count against its device's budget
  std::unique_ptr<Deadline> body_timer;
  std::unique_ptr<Deadline> send_timer;  // the answer's data made no way
};

struct Http2State : std::enable_shared_from_this<Http2State> {
  explicit Http2State(Http2Session& s)
      : session(s),
        routes(s.routes()),
        limits(s.limits()),
        clock(s.clock()),
        executor(s.executor()),
        kick(executor),
        judged(executor),
        idle(clock, executor),
        writer_done(executor) {}
  ~Http2State() {
    if (ng) nghttp2_session_del(ng);
  }
  Http2Session& session;  // valid until `ended`
  RouteState routes;
  ListenerLimits limits;
  rt::Clock& clock;
  asio::any_io_executor executor;
  bool ended = false;
  nghttp2_session* ng = nullptr;
  std::map<std::int32_t, H2Stream> streams;
  asio::steady_timer kick;         // wakes the writer
  asio::steady_timer judged;       // wakes the reader once no head is being judged
  Deadline idle;                   // the idle limit
  asio::steady_timer writer_done;  // the writer has ended
  bool closing = false;            // no more reading; write what is left and end
  bool stopping = false;
  bool writer_running = false;
  bool goaway_sent = false;
  bool draining = false;          // ended for resets: what comes is read and ignored until the client closes
  bool paused = false;            // input stopped at a body whose head is being judged
  std::size_t judging = 0;        // heads being judged
  std::size_t unproven = 0;       // bytes held by streams no token has opened
  std::size_t answering = 0;      // streams answering the code on offer
  std::size_t proven_bodies = 0;  // body bytes held by a device's streams not yet dispatched
  std::size_t local_resets = 0;   // streams reset for the client's faults (kLocalResetsMost)

  void wake() { kick.cancel(); }

  // A connection that no token has opened is ended at the idle limit after
  // it began, whatever streams it opened meanwhile: a stranger who asks
  // for the door page now and then keeps no slot. A device's is ended once
  // it has had no stream for the idle limit.
  void arm_idle() {
    if (ended || closing) return;
    idle.arm(limits.http2_idle, [self = shared_from_this()] {
      if (self->ended || (self->session.proven() && !self->streams.empty())) return;
      self->end_with_goaway();
    });
  }

  // Counts bytes a stream holds against the budget of what streams no
  // token has opened may hold, or, once a device's token has opened it,
  // against what a device's bodies still coming may hold; false when they
  // would cross it.
  bool hold(H2Stream& st, std::size_t bytes) {
    if (st.proven) {
      if (proven_bodies + bytes > kProvenBodyBytesPerConnection) return false;
      st.held_proven += bytes;
      proven_bodies += bytes;
      return true;
    }
    if (unproven + bytes > kUnprovenBytesPerConnection) return false;
    st.held += bytes;
    unproven += bytes;
    session.unproven_held(bytes);
    return true;
  }
  void drop(H2Stream& st) {
    drop_body(st);
    if (st.held == 0) return;
    unproven -= st.held;
    session.unproven_dropped(st.held);
    st.held = 0;
  }
  // A device's body has gone to be answered, where the questions it has in
  // hand are counted instead.
  void drop_body(H2Stream& st) {
    proven_bodies -= st.held_proven;
    st.held_proven = 0;
  }
  // The stream is not served (the budget is spent); a client may retry it.
  void refuse_stream(std::int32_t id, H2Stream& st) {
    st.answered = true;
    st.req = HttpRequest{};
    if (st.body_timer) st.body_timer->disarm();
    drop(st);
    nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, id, NGHTTP2_REFUSED_STREAM);
    wake();
  }

  void end_with_goaway() {
    if (!goaway_sent && ng) {
      nghttp2_submit_goaway(ng, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(ng), NGHTTP2_NO_ERROR,
                            nullptr, 0);
      goaway_sent = true;
    }
    closing = true;
    judged.cancel();
    wake();
  }

  // The client has made us reset kLocalResetsMost streams: the connection
  // ends with ENHANCE_YOUR_CALM once what is queued before it is written.
  // Such a client is still sending; closed with its bytes unread, the
  // kernel would reset the connection and throw away what we had not yet
  // delivered, the GOAWAY among it. So the reader goes on taking what
  // comes, which nghttp2 now ignores, and the writer, done, only stops
  // sending: the connection closes when the client closes its side, or
  // at the stall limit, or past kDrainMost bytes.
  void end_for_resets() {
    if (goaway_sent) return;
    nghttp2_session_terminate_session(ng, NGHTTP2_ENHANCE_YOUR_CALM);
    goaway_sent = true;
    draining = true;
    judged.cancel();
    wake();
  }

  void respond(std::int32_t id, HttpResponse res) {
    if (ended) return;
    auto it = streams.find(id);
    if (it == streams.end() || it->second.answered) return;
    H2Stream& st = it->second;
    if (res.proven) session.mark_proven(st.asked_in, res.device);
    st.answered = true;
    if (st.body_timer) st.body_timer->disarm();
    std::vector<std::pair<std::string, std::string>> hs;
    hs.emplace_back(":status", std::to_string(res.status));
    for (auto& [k, v] : res.headers) {
      hs.emplace_back(qv::text::ascii_lower(k), v);
    }
    hs.emplace_back("content-length", std::to_string(res.payload().size()));
    hs.emplace_back("date", http_date());
    std::vector<nghttp2_nv> nv;
    for (auto& [k, v] : hs)
      nv.push_back(nghttp2_nv{reinterpret_cast<uint8_t*>(k.data()), reinterpret_cast<uint8_t*>(v.data()), k.size(),
                              v.size(), NGHTTP2_NV_FLAG_NONE});
    // The body is sent from where it lies; the stream keeps it alive.
    st.out_shared = st.head ? nullptr : std::move(res.shared_body);
    st.out_owned = st.head || st.out_shared ? std::string() : std::move(res.body);
    st.out = st.out_shared ? std::string_view(*st.out_shared) : std::string_view(st.out_owned);
    st.sent = 0;
    st.ticket = std::move(res.ticket);
    nghttp2_data_provider provider{};
    provider.source.ptr = &st;
    provider.read_callback = [](nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* flags,
                                nghttp2_data_source* source, void*) -> ssize_t {
      auto* s = static_cast<H2Stream*>(source->ptr);
      std::size_t n = std::min(length, s->out.size() - s->sent);
      std::memcpy(buf, s->out.data() + s->sent, n);
      s->sent += n;
      if (s->sent == s->out.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
      return static_cast<ssize_t>(n);
    };
    const bool data = !st.out.empty();
    nghttp2_submit_response(ng, id, nv.data(), nv.size(), data ? &provider : nullptr);
    if (data) arm_send(id, st);
    wake();
  }

  void dispatch(std::int32_t id) {
    auto it = streams.find(id);
    if (it == streams.end() || it->second.answered || it->second.complete) return;
    if (it->second.judging) {
      it->second.dispatch_judged = true;
      return;
    }
    it->second.complete = true;
    if (it->second.body_timer) it->second.body_timer->disarm();
    drop_body(it->second);
    HttpRequest req = std::move(it->second.req);
    it->second.req = HttpRequest{};
    asio::co_spawn(
        executor,
        [](std::shared_ptr<Http2State> self, std::int32_t id, HttpRequest req) -> awaitable<void> {
          HttpResponse res = co_await answer_request(self->routes, std::move(req));
          self->respond(id, std::move(res));
        }(shared_from_this(), id, std::move(req)),
        asio::detached);
  }

  // Before any of its body is taken in, the head of a guarded row is
  // judged: a question without a device's token is answered 401 there.
  void judge(std::int32_t id, const H2Stream& st) {
    HttpRequest head;
    head.method = st.req.method;
    head.target = st.req.target;
    head.headers = st.req.headers;
    ++judging;
    streams[id].judging = true;
    asio::co_spawn(
        executor,
        [](std::shared_ptr<Http2State> self, std::int32_t id, HttpRequest head) -> awaitable<void> {
          HeadVerdict v = co_await judge_head(self->routes, head);
          self->judged_head(id, std::move(v));
        }(shared_from_this(), id, std::move(head)),
        asio::detached);
  }

  void judged_head(std::int32_t id, HeadVerdict v) {
    if (--judging == 0) judged.cancel();
    if (ended) return;
    auto it = streams.find(id);
    if (it == streams.end()) return;
    H2Stream& st = it->second;
    st.judging = false;
    if (v.proven) {
      st.proven = true;
      drop(st);
      session.mark_proven(st.asked_in, v.device);
    }
    if (v.answers_offer) {
      st.answers_offer = true;
      if (answering++ == 0) session.answering_offer(true);
    }
    if (!v.keep_body) {
      st.keep_body = false;
      st.req.body.clear();
    }
    if (v.refusal) {
      st.req = HttpRequest{};
      respond(id, std::move(*v.refusal));
      return;
    }
    if (st.dispatch_judged) dispatch(id);
  }

  // A client that opens no window for an answer's data would keep the
  // stream, and with it the connection, for ever: with no data frame sent
  // within the stall limit the stream is cancelled.
  void arm_send(std::int32_t id, H2Stream& st) {
    // Once closing, what is left is written under the connection's own stall limit.
    if (ended || closing) return;
    if (!st.send_timer) st.send_timer = std::make_unique<Deadline>(clock, executor);
    st.send_timer->arm(limits.stall, [self = shared_from_this(), id] {
      if (self->ended || !self->streams.count(id)) return;
      nghttp2_submit_rst_stream(self->ng, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
      self->wake();
    });
  }

  void start_body_timer(std::int32_t id, H2Stream& st) {
    st.body_timer = std::make_unique<Deadline>(clock, executor);
    st.body_timer->arm(limits.body, [self = shared_from_this(), id] {
      if (self->ended) return;
      auto it = self->streams.find(id);
      if (it == self->streams.end() || it->second.complete) return;
      self->respond(id, refuse_request(408, msg::kTooSlow));
    });
  }

  awaitable<void> writer() {
    auto self = shared_from_this();
    for (;;) {
      std::string bytes;
      for (;;) {
        const uint8_t* data = nullptr;
        ssize_t n = nghttp2_session_mem_send(ng, &data);
        if (n <= 0) break;
        bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        if (bytes.size() >= kWriteBatchMost) break;
      }
      if (!bytes.empty()) {
        if (!co_await session.write_all(bytes)) break;
        continue;
      }
      const bool finished = nghttp2_session_want_read(ng) == 0 && nghttp2_session_want_write(ng) == 0;
      if (closing || finished || (stopping && streams.empty())) break;
      kick.expires_at(asio::steady_timer::time_point::max());
      (void)co_await kick.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    writer_running = false;
    if (draining && !closing) session.end_sending();
    else session.close_transport();
    writer_done.cancel();
  }
};

namespace {

Http2State* state_of(void* user) { return static_cast<Http2State*>(user); }

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  auto* s = state_of(user);
  s->streams[frame->hd.stream_id];
  // A device's connection is idle only without streams; a stranger's limit
  // runs on whatever it opens, also once the device whose token opened the
  // connection has been forgotten.
  if (s->session.proven()) s->idle.disarm();
  else if (!s->idle.armed()) s->arm_idle();
  return 0;
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen, const uint8_t* value,
              size_t valuelen, uint8_t, void* user) {
  auto* s = state_of(user);
  auto it = s->streams.find(frame->hd.stream_id);
  if (it == s->streams.end()) return 0;
  // Trailing fields never reach a route, as over HTTP/1.1: a token sent
  // after the body is not the request's.
  if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
  // The list size we advertise is held to: compression would otherwise let a
  // few kilobytes on the wire unfold into any number of fields.
  it->second.head_bytes += namelen + valuelen + 32;
  if (it->second.head_bytes > kHeaderListMost) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  if (!s->hold(it->second, namelen + valuelen + 32)) {
    it->second.answered = true;
    nghttp2_submit_rst_stream(s->ng, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_REFUSED_STREAM);
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
  std::string k(reinterpret_cast<const char*>(name), namelen), v(reinterpret_cast<const char*>(value), valuelen);
  HttpRequest& r = it->second.req;
  if (k == ":method") r.method = v;
  else if (k == ":path") r.target = v;
  else if (!k.empty() && k[0] != ':') r.headers.emplace_back(std::move(k), std::move(v));
  return 0;
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* s = state_of(user);
  auto it = s->streams.find(frame->hd.stream_id);
  if (it == s->streams.end()) return 0;
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    H2Stream& st = it->second;
    st.req.peer = s->session.peer();
    st.asked_in = s->session.forgotten_now();
    st.head = st.req.method == "HEAD";
    st.limit = body_limit_for(st.req.target);
    if (st.limit) st.left = *st.limit;
    const bool ends = frame->hd.flags & NGHTTP2_FLAG_END_STREAM;
    if (!ends && st.limit) {
      s->start_body_timer(frame->hd.stream_id, st);
      s->judge(frame->hd.stream_id, st);
    }
    // A row that reads no body is answered from its head, as over HTTP/1.1;
    // waiting for an end the client need never send would hold the stream.
    if (!ends && !st.limit) s->dispatch(frame->hd.stream_id);
  }
  if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) {
    it->second.peer_ended = true;
    s->dispatch(frame->hd.stream_id);
  }
  return 0;
}

// Once our answer has ended a stream the client has not ended (a 408, a 413,
// a row that reads no body), the stream is closed from our side: otherwise
// it stays open, and its connection alive, for as long as the client likes.
int on_frame_send(nghttp2_session* ng, const nghttp2_frame* frame, void* user) {
  auto* s = state_of(user);
  if (frame->hd.type == NGHTTP2_RST_STREAM) {
    const std::uint32_t code = frame->rst_stream.error_code;
    if (code != NGHTTP2_NO_ERROR && code != NGHTTP2_CANCEL && ++s->local_resets >= kLocalResetsMost)
      s->end_for_resets();
  }
  if (frame->hd.type == NGHTTP2_DATA) {
    auto it = s->streams.find(frame->hd.stream_id);
    if (it != s->streams.end() && it->second.send_timer) {
      if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) it->second.send_timer->disarm();
      else it->second.send_timer->extend(s->limits.stall);
    }
  }
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM))
    return 0;
  auto it = s->streams.find(frame->hd.stream_id);
  if (it != s->streams.end() && !it->second.peer_ended)
    nghttp2_submit_rst_stream(ng, NGHTTP2_FLAG_NONE, frame->hd.stream_id, NGHTTP2_NO_ERROR);
  return 0;
}

int on_data_chunk(nghttp2_session*, uint8_t, int32_t id, const uint8_t* data, size_t len, void* user) {
  auto* s = state_of(user);
  auto it = s->streams.find(id);
  if (it == s->streams.end() || it->second.answered) return 0;
  H2Stream& st = it->second;
  if (!st.limit) return 0;  // rows without a guard take no body
  if (len > st.left) {
    s->respond(id, refuse_request(413, msg::kTooLarge));
    return 0;
  }
  st.left -= len;
  if (st.keep_body) {
    if (!s->hold(st, len)) {
      s->refuse_stream(id, st);
      return 0;
    }
    st.req.body.append(reinterpret_cast<const char*>(data), len);
  }
  // Nothing more is taken in until the head is judged: at most this one
  // piece of a stranger's body is ever held.
  if (st.judging) {
    s->paused = true;
    return NGHTTP2_ERR_PAUSE;
  }
  return 0;
}

int on_stream_close(nghttp2_session*, int32_t id, uint32_t, void* user) {
  auto* s = state_of(user);
  if (auto it = s->streams.find(id); it != s->streams.end()) {
    s->drop(it->second);
    if (it->second.answers_offer && --s->answering == 0) s->session.answering_offer(false);
    s->streams.erase(it);
  }
  if (s->streams.empty()) {
    if (s->stopping) s->end_with_goaway();
    // A stranger's limit was set once, when the connection began (or when
    // its device was forgotten).
    else if (s->session.proven() || !s->idle.armed()) s->arm_idle();
  }
  return 0;
}

}  // namespace

Http2Session::Http2Session(Connection& conn) : conn_(conn) {}
Http2Session::~Http2Session() = default;

void Http2Session::go_away() {
  if (!state_) return;
  state_->stopping = true;
  if (state_->streams.empty()) state_->end_with_goaway();
  else if (state_->ng) {
    nghttp2_submit_goaway(state_->ng, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(state_->ng),
                          NGHTTP2_NO_ERROR, nullptr, 0);
    state_->goaway_sent = true;
    state_->wake();
  }
}

awaitable<void> Http2Session::serve(std::string start) {
  state_ = std::make_shared<Http2State>(*this);
  auto st = state_;
  nghttp2_session_callbacks* cbs = nullptr;
  if (nghttp2_session_callbacks_new(&cbs) != 0) co_return;
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, on_stream_close);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, on_frame_send);
  nghttp2_option* opt = nullptr;
  nghttp2_option_new(&opt);
  nghttp2_option_set_max_send_header_block_length(opt, 16'384);
  int made = nghttp2_session_server_new2(&st->ng, cbs, st.get(), opt);
  nghttp2_option_del(opt);
  nghttp2_session_callbacks_del(cbs);
  if (made != 0) co_return;
  nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 200},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1'048'576},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, 16'384},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kHeaderListMost},
  };
  nghttp2_submit_settings(st->ng, NGHTTP2_FLAG_NONE, settings, sizeof settings / sizeof settings[0]);
  nghttp2_session_set_local_window_size(st->ng, NGHTTP2_FLAG_NONE, 0, 1'048'576);
  st->arm_idle();
  // Running from here on, whether or not the coroutine has taken its first step.
  st->writer_running = true;
  asio::co_spawn(executor(), st->writer(), asio::detached);

  std::string pending = std::move(start);
  char buf[16 * 1024];
  bool broken = false;
  std::size_t drained = 0;
  for (;;) {
    std::size_t at = 0;
    while (at < pending.size() && !st->closing) {
      ssize_t r =
          nghttp2_session_mem_recv(st->ng, reinterpret_cast<const uint8_t*>(pending.data() + at), pending.size() - at);
      if (r < 0) {
        broken = true;  // a protocol error ends the connection
        break;
      }
      at += static_cast<std::size_t>(r);
      st->wake();
      // Stopped at a body whose head is being judged: the rest waits.
      while (st->paused && st->judging > 0 && !st->closing) {
        st->judged.expires_at(asio::steady_timer::time_point::max());
        (void)co_await st->judged.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      st->paused = false;
    }
    pending.clear();
    if (broken || st->closing || (!st->writer_running && !st->draining)) break;
    std::size_t n = co_await read_some(buf, sizeof buf);
    if (n == 0) break;
    if (st->draining) {
      drained += n;
      if (drained > kDrainMost) break;
    }
    pending.assign(buf, n);
  }
  st->closing = true;
  st->idle.disarm();
  for (auto& [id, s] : st->streams) {
    if (s.body_timer) s.body_timer->disarm();
    if (s.send_timer) s.send_timer->disarm();
    st->drop(s);
  }
  if (st->writer_running) {
    st->wake();
    st->writer_done.expires_at(asio::steady_timer::time_point::max());
    (void)co_await st->writer_done.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  st->ended = true;
  // Nothing more is sent: the answers left unsent, and what they count
  // against their devices' budgets, are let go now rather than when the
  // last task that holds the state ends.
  for (auto& [id, s] : st->streams) {
    s.out = {};
    s.out_owned = std::string();
    s.out_shared.reset();
    s.ticket.reset();
  }
  close_transport();
}

}  // namespace qv::serve
