#include "qv/resp3/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <deque>

#include "messages.h"
#include "qv/core/ascii_case.h"
#include "qv/resp3/reader.h"
#include "qv/runtime/reply.h"
#include "qv/tunnel/tls_socket.h"
#include "qv/core/wipe.h"

namespace qv::resp3 {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

using Sender = rt::ReplySender<Result<Value, ClientError>>;

// The subscribe family: their confirmations come as pushes of their own name.
std::string subscribe_kind(const Args& args) {
  if (args.empty()) return {};
  const std::string name = qv::text::ascii_lower(args.front());
  static const char* kFamily[] = {"subscribe",   "psubscribe",   "ssubscribe",
                                  "unsubscribe", "punsubscribe", "sunsubscribe"};
  for (const char* f : kFamily)
    if (name == f) return name;
  return {};
}

}  // namespace

struct Pending {
  Sender sender;
  std::optional<asio::steady_timer> timer;
  bool timed_out = false;
  bool errors_as_values = false;
  std::string push_kind;
  explicit Pending(Sender s) : sender(std::move(s)) {}
};

struct Connection::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::any_io_executor ex) : strand(asio::make_strand(ex)), socket(strand) {}

  Strand strand;
  tcp::socket socket;
  std::optional<qv::tls::TlsStream> tls;
  std::chrono::milliseconds response_timeout = kResponseTimeout;
  std::deque<std::shared_ptr<Pending>> pending;
  std::string outbox;
  bool writing = false;
  Reader reader;
  std::optional<ClientError> dead;
  std::vector<rt::ReplySender<bool>> idle_waiters;
  std::atomic<bool> broken{false};

  // All below run on the strand.
  // `timeout` none: the command waits for as long as the connection lives
  // (the handshake, which the connect deadline bounds as a whole).
  void enqueue(std::string bytes, std::shared_ptr<Pending> p, std::optional<std::chrono::milliseconds> timeout) {
    if (dead) {
      p->sender.send(err(*dead));
      return;
    }
    if (timeout) arm(p, *timeout);
    pending.push_back(std::move(p));
    // A frame may carry a password (the handshake's AUTH): it goes into the
    // outbox whole, or is overwritten once copied there.
    if (outbox.empty()) {
      outbox.swap(bytes);
    } else {
      outbox += bytes;
      qv::wipe_string(bytes);
    }
    if (!writing) {
      writing = true;
      asio::co_spawn(strand, write_loop(shared_from_this()), asio::detached);
    }
  }

  // The command's own timer: when it fires the caller is answered with the
  // time-out, and the command keeps its place for its late reply.
  void arm(const std::shared_ptr<Pending>& p, std::chrono::milliseconds timeout) {
    p->timer.emplace(strand, timeout);
    p->timer->async_wait([weak = std::weak_ptr<Pending>(p)](boost::system::error_code ec) {
      if (ec) return;
      if (auto q = weak.lock()) {
        q->timed_out = true;
        q->sender.send(err(ClientError{ErrorKind::Timeout, kTimeoutText}));
      }
    });
  }

  template <class Buffers>
  asio::awaitable<std::tuple<boost::system::error_code, std::size_t>> write_some(const Buffers& b) {
    if (tls) co_return co_await asio::async_write(*tls, b, use_tuple);
    co_return co_await asio::async_write(socket, b, use_tuple);
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
    while (!self->outbox.empty() && !self->dead) {
      std::string chunk;
      chunk.swap(self->outbox);
      auto [ec, n] = co_await self->write_some(asio::buffer(chunk));
      qv::wipe_string(chunk);
      if (ec) {
        self->fail_all(ClientError{ErrorKind::Io, messages::with(messages::kLost, ec.message())});
        break;
      }
    }
    self->writing = false;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Impl> self) {
    std::vector<char> buf(1 << 16);
    for (;;) {
      boost::system::error_code ec;
      std::size_t n = 0;
      if (self->tls) std::tie(ec, n) = co_await self->tls->async_read_some(asio::buffer(buf), use_tuple);
      else std::tie(ec, n) = co_await self->socket.async_read_some(asio::buffer(buf), use_tuple);
      if (ec) {
        std::string why = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated
                              ? std::string(messages::kServerClosed)
                              : messages::with(messages::kLost, ec.message());
        self->fail_all(ClientError{self->dead ? self->dead->kind : ErrorKind::Io, self->dead ? self->dead->text : why});
        co_return;
      }
      self->reader.feed(std::string_view(buf.data(), n));
      for (;;) {
        auto v = self->reader.next();
        if (!v) {
          self->fail_all(ClientError{ErrorKind::Protocol, std::move(v).error()});
          co_return;
        }
        if (!*v) break;
        self->deliver(std::move(**v));
      }
    }
  }

  void deliver(Value v) {
    if (v.kind == Kind::Push) {
      // Only a subscribe-family confirmation answers a command.
      if (pending.empty() || pending.front()->push_kind.empty() ||
          !qv::text::ascii_iequals(v.text, pending.front()->push_kind))
        return;
    }
    if (pending.empty()) return;  // nothing asked: not ours to hand anyone
    auto p = std::move(pending.front());
    pending.pop_front();
    if (p->timer) p->timer->cancel();
    if (!p->timed_out) {
      if (v.kind == Kind::Error && !p->errors_as_values)
        p->sender.send(err(ClientError{ErrorKind::Server, v.error_text()}));
      else p->sender.send(std::move(v));
    }
    if (pending.empty()) wake_idle();
  }

  void wake_idle() {
    for (auto& w : idle_waiters) w.send(true);
    idle_waiters.clear();
  }

  void fail_all(ClientError e) {
    if (!dead) dead = e;
    broken = true;
    auto list = std::move(pending);
    pending.clear();
    for (auto& p : list) {
      if (p->timer) p->timer->cancel();
      if (!p->timed_out) p->sender.send(err(*dead));
    }
    wake_idle();
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  void close() { fail_all(ClientError{ErrorKind::Closed, std::string(messages::kClosed)}); }
};

// The last handle closes the socket.
struct Connection::Owner {
  std::shared_ptr<Impl> impl;
  ~Owner() {
    if (impl) asio::post(impl->strand, [i = impl] { i->close(); });
  }
};

namespace {

// Queues one command on the connection's strand; its reply comes through the receiver.
rt::ReplyReceiver<Result<Value, ClientError>> post_one(const std::shared_ptr<Connection::Impl>& impl, Args args,
                                                       std::optional<std::chrono::milliseconds> timeout,
                                                       bool errors_as_values = false) {
  auto [tx, rx] = rt::make_reply<Result<Value, ClientError>>();
  auto p = std::make_shared<Pending>(std::move(tx));
  p->errors_as_values = errors_as_values;
  p->push_kind = subscribe_kind(args);
  std::string bytes = command_bytes(args);
  // The words may hold a password: none of them goes back unwiped.
  for (auto& word : args) qv::wipe_string(word);
  asio::post(impl->strand, [impl, bytes = std::move(bytes), p, timeout]() mutable {
    impl->enqueue(std::move(bytes), std::move(p), timeout);
  });
  return std::move(rx);
}

Reply<Value> send_one(std::shared_ptr<Connection::Impl> impl, Args args,
                      std::optional<std::chrono::milliseconds> timeout, bool errors_as_values = false) {
  auto rx = post_one(impl, std::move(args), timeout, errors_as_values);
  auto r = co_await rx.receive();
  if (!r) co_return err(ClientError{ErrorKind::Closed, std::string(messages::kClosed)});
  co_return std::move(*r);
}

// A failure to open the socket in the client's own words.
ClientError socket_failure(const ConnectOptions& o, const qv::tls::SocketFault& f) {
  using Step = qv::tls::SocketFault::Step;
  switch (f.step) {
    case Step::Resolve: return ClientError{ErrorKind::Io, messages::host_not_found(o.host, f.ec.message())};
    case Step::Connect: return ClientError{ErrorKind::Io, messages::with(messages::kUnreachable, f.ec.message())};
    case Step::Name:
    case Step::Setup: return ClientError{ErrorKind::Tls, std::string(messages::kNoTls)};
    case Step::Handshake: break;
  }
  if (f.verify_result != X509_V_OK)
    return ClientError{ErrorKind::Tls, messages::with(messages::kPeerRefused, f.verify_text)};
  return ClientError{ErrorKind::Tls, messages::with(messages::kHandshakeFailed, f.ec.message())};
}

// The socket, TLS and handshake; runs on the connection's strand.
asio::awaitable<Result<bool, ClientError>> open_socket(std::shared_ptr<Connection::Impl> impl,
                                                       const ConnectOptions& o) {
  auto opened = co_await qv::tls::open_tls_socket(impl->socket, impl->tls, o.host, std::to_string(o.port),
                                                  o.tls ? o.tls->config.get() : nullptr,
                                                  o.tls ? std::optional(o.tls->name) : std::nullopt);
  if (!opened) co_return err(socket_failure(o, opened.error()));
  co_return true;
}

}  // namespace

Reply<Connection> Connection::connect(asio::any_io_executor executor, ConnectOptions o) {
  auto impl = std::make_shared<Impl>(executor);
  impl->response_timeout = o.response_timeout;
  auto owner = std::make_shared<Owner>();
  owner->impl = impl;
  Connection conn(owner);

  // The deadline closes the socket, which ends whatever step is under way.
  auto deadline = std::chrono::steady_clock::now() + o.connect_timeout;
  auto expired = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_shared<asio::steady_timer>(impl->strand, deadline);
  timer->async_wait([impl, expired](boost::system::error_code ec) {
    if (ec) return;
    *expired = true;
    impl->fail_all(ClientError{ErrorKind::ConnectTimeout, std::string(messages::kConnectTimeout)});
  });
  auto stop_timer = [&] { asio::post(impl->strand, [timer] { timer->cancel(); }); };
  auto timed_out = [&]() -> ClientError {
    return ClientError{ErrorKind::ConnectTimeout, std::string(messages::kConnectTimeout)};
  };

  // The socket steps run on the strand; this coroutine awaits their answer.
  auto [tx, rx] = rt::make_reply<Result<bool, ClientError>>();
  auto body = [](std::shared_ptr<Impl> impl, ConnectOptions o,
                 rt::ReplySender<Result<bool, ClientError>> tx) -> asio::awaitable<void> {
    tx.send(co_await open_socket(impl, o));
  };
  asio::co_spawn(impl->strand, body(impl, o, std::move(tx)), asio::detached);
  auto opened = co_await rx.receive();
  if (*expired) co_return err(timed_out());
  if (!opened || !*opened) {
    stop_timer();
    co_return err(opened ? std::move(*opened).error() : ClientError{ErrorKind::Io, std::string(messages::kNotOpened)});
  }
  asio::co_spawn(impl->strand, Impl::read_loop(impl), asio::detached);

  // The handshake's commands carry no timer of their own: the deadline
  // bounds them all, and its expiry is what a slow handshake reports.
  const std::optional<std::chrono::milliseconds> deadline_only = std::nullopt;
  auto fail = [&](ClientError e) -> ClientError {
    stop_timer();
    return *expired ? timed_out() : std::move(e);
  };

  // A user named without a password logs in with the empty one, which a
  // user without a password (nopass) takes: left out, the named user would
  // be dropped and the socket would run as "default" instead.
  Args hello{"HELLO", "3"};
  hello.reserve(5);  // grown in place, no word of it is left in a buffer given back
  if (o.password || o.username) {
    hello.push_back("AUTH");
    hello.push_back(o.username ? *o.username : std::string("default"));
    hello.emplace_back(o.password ? o.password->view() : std::string_view());
  }
  auto h = co_await send_one(impl, std::move(hello), deadline_only);
  if (!h) co_return err(fail(std::move(h).error()));
  if (o.database != 0) {
    auto s = co_await send_one(impl, Args{"SELECT", std::to_string(o.database)}, deadline_only);
    if (!s) co_return err(fail(std::move(s).error()));
  }
  // Older servers do not know SETINFO; its answer is not looked at.
  auto n = co_await send_one(impl, Args{"CLIENT", "SETINFO", "LIB-NAME", o.library_name}, deadline_only);
  auto v = co_await send_one(impl, Args{"CLIENT", "SETINFO", "LIB-VER", o.library_version}, deadline_only);
  (void)n;
  (void)v;
  if (*expired) co_return err(timed_out());
  stop_timer();
  co_return conn;
}

Reply<Value> Connection::command(Args args) {
  auto impl = owner_->impl;
  co_return co_await send_one(impl, std::move(args), impl->response_timeout);
}

PendingReply Connection::send(Args args) { return PendingReply(post_one(owner_->impl, std::move(args), std::nullopt)); }

boost::asio::awaitable<std::optional<Result<Value, ClientError>>> PendingReply::wait(rt::CancelSignal stop) {
  auto r = co_await rx_.receive(std::move(stop));
  if (r) co_return std::move(*r);
  if (r.error() == rt::WaitError::cancelled) co_return std::nullopt;
  co_return Result<Value, ClientError>(err(ClientError{ErrorKind::Closed, std::string(messages::kClosed)}));
}

void Connection::stop_sending() {
  auto impl = owner_->impl;
  asio::post(impl->strand, [impl] {
    boost::system::error_code ignored;
    // Under TLS too: the server reads the end of the stream beneath it.
    impl->socket.shutdown(tcp::socket::shutdown_send, ignored);
  });
}

void Connection::lose(std::string why) {
  auto impl = owner_->impl;
  asio::post(impl->strand, [impl, why = std::move(why)]() mutable {
    impl->fail_all(ClientError{ErrorKind::Io, std::move(why)});
  });
}

Reply<std::vector<Value>> Connection::pipeline(std::vector<Args> commands) {
  auto impl = owner_->impl;
  std::vector<rt::ReplyReceiver<Result<Value, ClientError>>> receivers;
  std::vector<std::shared_ptr<Pending>> entries;
  std::string bytes;
  for (auto& c : commands) {
    auto [tx, rx] = rt::make_reply<Result<Value, ClientError>>();
    auto p = std::make_shared<Pending>(std::move(tx));
    p->errors_as_values = true;
    p->push_kind = subscribe_kind(c);
    entries.push_back(std::move(p));
    receivers.push_back(std::move(rx));
    append_command(bytes, c);
  }
  // One post: the batch goes on the wire together, in order, with nothing
  // of another caller between its commands.
  auto timeout = impl->response_timeout;
  asio::post(impl->strand, [impl, bytes = std::move(bytes), entries = std::move(entries), timeout]() mutable {
    if (entries.empty()) return;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) impl->enqueue({}, std::move(entries[i]), timeout);
    impl->enqueue(std::move(bytes), std::move(entries.back()), timeout);
  });
  std::vector<Value> out;
  out.reserve(receivers.size());
  for (auto& rx : receivers) {
    auto r = co_await rx.receive();
    if (!r) co_return err(ClientError{ErrorKind::Closed, std::string(messages::kClosed)});
    if (!*r) co_return err(std::move(*r).error());
    out.push_back(std::move(**r));
  }
  co_return out;
}

asio::awaitable<void> Connection::settled() {
  auto impl = owner_->impl;
  auto [tx, rx] = rt::make_reply<bool>();
  asio::post(impl->strand, [impl, tx = std::move(tx)]() mutable {
    if (impl->pending.empty()) tx.send(true);
    else impl->idle_waiters.push_back(std::move(tx));
  });
  (void)co_await rx.receive();
}

bool Connection::broken() const { return owner_->impl->broken; }

}  // namespace qv::resp3
