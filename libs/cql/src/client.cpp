#include "qv/cql/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "qv/runtime/reply.h"
#include "qv/tunnel/tls_socket.h"
#include "messages.h"

namespace qv::cql {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Strand = asio::strand<asio::any_io_executor>;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

namespace {

constexpr std::string_view kCqlVersion = "3.0.0";
constexpr std::string_view kDriverName = "quorvantel-cql";
constexpr std::string_view kDriverVersion = "1.0";
constexpr std::int16_t kStreamIds = 32767;

using Sender = rt::ReplySender<Result<Frame, ClientError>>;

ClientError closed_error() { return ClientError{ErrorKind::Closed, "the connection to the cluster is closed"}; }

}  // namespace

bool is_plain_keyspace_name(std::string_view name) {
  if (name.empty() || name.size() > 48) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

std::string query_body(std::string_view text, std::optional<std::int32_t> page_size,
                       const std::optional<std::string>& paging_state) {
  WireWriter w;
  w.long_string(text);
  w.u16(kConsistencyLocalOne);
  std::uint8_t flags = 0;
  if (page_size) flags |= kFlagPageSize;
  if (paging_state) flags |= kFlagPagingState;
  w.byte(flags);
  if (page_size) w.i32(*page_size);
  if (paging_state) w.bytes(std::string_view(*paging_state));
  return w.take();
}

struct Session::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::any_io_executor ex) : strand(asio::make_strand(ex)), socket(strand) {
    free_ids.reserve(kStreamIds);
    for (std::int16_t id = kStreamIds - 1; id >= 0; --id) free_ids.push_back(id);
  }

  Strand strand;
  tcp::socket socket;
  std::optional<qv::tls::TlsStream> tls;
  std::unordered_map<std::int16_t, Sender> pending;
  std::vector<std::int16_t> free_ids;
  std::string outbox;
  bool writing = false;
  std::optional<ClientError> dead;
  std::atomic<bool> broken{false};
  mutable std::mutex keyspace_lock;
  std::string keyspace;

  // On the strand.
  void enqueue(Opcode op, std::string body, Sender sender) {
    if (dead) {
      sender.send(err(*dead));
      return;
    }
    if (free_ids.empty()) {
      sender.send(err(ClientError{ErrorKind::Io, "every stream id of the connection is waiting for a reply"}));
      return;
    }
    std::int16_t id = free_ids.back();
    free_ids.pop_back();
    pending.emplace(id, std::move(sender));
    outbox += frame_bytes(kRequestVersion, id, op, body);
    if (!writing) {
      writing = true;
      asio::co_spawn(strand, write_loop(shared_from_this()), asio::detached);
    }
  }

  static asio::awaitable<void> write_loop(std::shared_ptr<Impl> self) {
    while (!self->outbox.empty() && !self->dead) {
      std::string chunk;
      chunk.swap(self->outbox);
      boost::system::error_code ec;
      if (self->tls) std::tie(ec, std::ignore) = co_await asio::async_write(*self->tls, asio::buffer(chunk), use_tuple);
      else std::tie(ec, std::ignore) = co_await asio::async_write(self->socket, asio::buffer(chunk), use_tuple);
      if (ec) {
        self->fail_all(ClientError{ErrorKind::Io, "the connection to the cluster was lost: " + ec.message()});
        break;
      }
    }
    self->writing = false;
  }

  template <class Buffer>
  asio::awaitable<boost::system::error_code> read_exact(Buffer b) {
    boost::system::error_code ec;
    if (tls) std::tie(ec, std::ignore) = co_await asio::async_read(*tls, b, use_tuple);
    else std::tie(ec, std::ignore) = co_await asio::async_read(socket, b, use_tuple);
    co_return ec;
  }

  static asio::awaitable<void> read_loop(std::shared_ptr<Impl> self) {
    std::uint8_t head[kHeaderSize];
    for (;;) {
      auto ec = co_await self->read_exact(asio::buffer(head));
      if (!ec) {
        FrameHeader h = read_header(head);
        if (h.version != kResponseVersion) {
          self->fail_all(ClientError{ErrorKind::Protocol, "the cluster answered in protocol version " +
                                                              std::to_string(h.version & 0x7f) + " instead of 4"});
          co_return;
        }
        if (h.length > kMaxFrameBody) {
          self->fail_all(ClientError{ErrorKind::Protocol, "the cluster sent a frame of " + std::to_string(h.length) +
                                                              " bytes, more than the 256 MiB a frame may hold"});
          co_return;
        }
        if (h.flags & 0x01) {
          self->fail_all(
              ClientError{ErrorKind::Protocol, "the cluster sent a compressed frame, which was not asked for"});
          co_return;
        }
        std::string body(h.length, '\0');
        if (h.length) ec = co_await self->read_exact(asio::buffer(body));
        if (!ec) {
          self->deliver(h, std::move(body));
          continue;
        }
      }
      bool eof = ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
      self->fail_all(ClientError{ErrorKind::Io, eof ? std::string("the cluster closed the connection")
                                                    : "the connection to the cluster was lost: " + ec.message()});
      co_return;
    }
  }

  void deliver(const FrameHeader& h, std::string body) {
    if (h.opcode == Opcode::Result)
      if (auto ks = set_keyspace_of(body)) {
        std::lock_guard l(keyspace_lock);
        keyspace = *ks;
      }
    if (h.stream < 0) return;  // an event, which this client never registers for
    auto it = pending.find(h.stream);
    if (it == pending.end()) return;
    Sender sender = std::move(it->second);
    pending.erase(it);
    // Only now may the id serve another request: a late reply can never be
    // taken for the answer to a newer one.
    free_ids.push_back(h.stream);
    sender.send(Frame{h.opcode, std::move(body)});  // dropped when the request was abandoned
  }

  void fail_all(ClientError e) {
    if (!dead) dead = e;
    broken = true;
    auto list = std::move(pending);
    pending.clear();
    for (auto& [id, s] : list) s.send(err(*dead));
    boost::system::error_code ignored;
    socket.close(ignored);
  }
};

struct Session::Owner {
  std::shared_ptr<Impl> impl;
  ~Owner() {
    if (impl) asio::post(impl->strand, [i = impl] { i->fail_all(closed_error()); });
  }
};

namespace {

asio::awaitable<Result<Frame, ClientError>> send(std::shared_ptr<Session::Impl> impl, Opcode op, std::string body) {
  auto [tx, rx] = rt::make_reply<Result<Frame, ClientError>>();
  asio::post(impl->strand, [impl, op, body = std::move(body), tx = std::move(tx)]() mutable {
    impl->enqueue(op, std::move(body), std::move(tx));
  });
  auto r = co_await rx.receive();
  if (!r) co_return err(closed_error());
  co_return std::move(*r);
}

// A failure to open the socket in the client's own words.
ClientError socket_failure(const SessionOptions& o, const qv::tls::SocketFault& f) {
  using Step = qv::tls::SocketFault::Step;
  switch (f.step) {
    case Step::Resolve:
      return ClientError{ErrorKind::Io,
                         "the contact point " + o.contact_point + " cannot be resolved: " + f.ec.message()};
    case Step::Connect:
      return ClientError{ErrorKind::Io,
                         "the contact point " + o.contact_point + " cannot be reached: " + f.ec.message()};
    case Step::Name:
    case Step::Setup: return ClientError{ErrorKind::Tls, "TLS could not be set up for the contact point"};
    case Step::Handshake: break;
  }
  if (f.verify_result != X509_V_OK)
    return ClientError{ErrorKind::Tls, std::string("invalid peer certificate: ") + f.verify_text};
  return ClientError{ErrorKind::Tls, "the TLS handshake with the contact point failed: " + f.ec.message()};
}

// The socket and TLS; on the strand.
asio::awaitable<Result<bool, ClientError>> open_socket(std::shared_ptr<Session::Impl> impl, const SessionOptions& o) {
  auto colon = o.contact_point.rfind(':');
  if (colon == std::string::npos)
    co_return err(ClientError{ErrorKind::Io, "the contact point " + o.contact_point + " names no port"});
  auto opened = co_await qv::tls::open_tls_socket(
      impl->socket, impl->tls, o.contact_point.substr(0, colon), o.contact_point.substr(colon + 1),
      o.tls ? o.tls->config.get() : nullptr, o.tls ? std::optional(o.tls->name) : std::nullopt);
  if (!opened) co_return err(socket_failure(o, opened.error()));
  co_return true;
}

ClientError unexpected(const Frame& f, std::string_view when) {
  if (f.opcode == Opcode::Error) {
    auto e = read_error(f.body);
    if (e) return ClientError{ErrorKind::Server, describe(*e)};
  }
  return ClientError{ErrorKind::Protocol, "the cluster answered " + std::string(when) + " with message " +
                                              std::to_string(static_cast<int>(f.opcode))};
}

// The handshake after the socket: OPTIONS, STARTUP, authentication, USE.
asio::awaitable<Result<bool, ClientError>> handshake(std::shared_ptr<Session::Impl> impl, const SessionOptions& o) {
  auto supported = co_await send(impl, Opcode::Options, {});
  if (!supported) co_return err(std::move(supported).error());
  if (supported->opcode != Opcode::Supported) co_return err(unexpected(*supported, "OPTIONS"));

  WireWriter startup;
  std::vector<std::pair<std::string, std::string>> options{{"CQL_VERSION", std::string(kCqlVersion)},
                                                           {"DRIVER_NAME", std::string(kDriverName)},
                                                           {"DRIVER_VERSION", std::string(kDriverVersion)}};
  for (const auto& kv : o.startup) options.push_back(kv);
  startup.string_map(options);
  auto ready = co_await send(impl, Opcode::Startup, startup.take());
  if (!ready) co_return err(std::move(ready).error());
  if (ready->opcode == Opcode::Authenticate) {
    WireReader in(ready->body);
    std::string authenticator(in.string());
    if (!o.password)
      co_return err(ClientError{ErrorKind::Auth, "authentication is required by the cluster (" + authenticator +
                                                     ") and this connection has no password; without one it "
                                                     "counts as bad credentials"});
    std::string token;
    token.push_back('\0');
    token += o.username;
    token.push_back('\0');
    token += o.password->view();
    WireWriter w;
    w.bytes(std::string_view(token));
    auto answer = co_await send(impl, Opcode::AuthResponse, w.take());
    if (!answer) co_return err(std::move(answer).error());
    if (answer->opcode == Opcode::Error) {
      auto e = read_error(answer->body);
      co_return err(ClientError{ErrorKind::Auth,
                                "authentication failed, the cluster refused the user name and "
                                "password as bad credentials: " +
                                    (e ? e->message : std::string(msg::kNoReasonGiven))});
    }
    if (answer->opcode != Opcode::AuthSuccess) co_return err(unexpected(*answer, msg::kCredentials));
  } else if (ready->opcode != Opcode::Ready) {
    co_return err(unexpected(*ready, "STARTUP"));
  }

  if (o.keyspace) {
    auto used = co_await send(impl, Opcode::Query, query_body("USE " + *o.keyspace, std::nullopt, std::nullopt));
    if (!used) co_return err(ClientError{used.error().kind, std::string(kUsePrefix) + used.error().text});
    if (used->opcode != Opcode::Result || !set_keyspace_of(used->body))
      co_return err(ClientError{ErrorKind::Server, std::string(kUsePrefix) + unexpected(*used, "USE").text});
  }
  co_return true;
}

}  // namespace

Reply<Session> Session::connect(asio::any_io_executor executor, SessionOptions o) {
  if (o.keyspace && !is_plain_keyspace_name(*o.keyspace))
    co_return err(ClientError{ErrorKind::Keyspace,
                              "the keyspace name \"" + *o.keyspace +
                                  "\" cannot be used: a keyspace name holds a letter, then letters, digits or "
                                  "underscores, 48 characters at most"});
  auto impl = std::make_shared<Impl>(executor);
  auto owner = std::make_shared<Owner>();
  owner->impl = impl;
  Session session(owner);

  // The build answers once: with its own outcome, or with the deadline's
  // when that comes first. The deadline also closes the socket, which ends
  // whatever step is under way; a name lookup that hangs is left behind.
  auto [tx0, rx] = rt::make_reply<Result<bool, ClientError>>();
  auto tx = std::make_shared<rt::ReplySender<Result<bool, ClientError>>>(std::move(tx0));
  auto timer = std::make_shared<asio::steady_timer>(impl->strand, o.connect_timeout);
  timer->async_wait([impl, tx](boost::system::error_code ec) {
    if (ec) return;
    ClientError late{ErrorKind::ConnectTimeout, std::string(kConnectTimeoutText)};
    // A build that answered first keeps its connection.
    if (!tx->send(err(late))) return;
    impl->fail_all(late);
  });
  auto body = [](std::shared_ptr<Impl> impl, SessionOptions o,
                 std::shared_ptr<rt::ReplySender<Result<bool, ClientError>>> tx) -> asio::awaitable<void> {
    auto opened = co_await open_socket(impl, o);
    if (!opened) {
      tx->send(std::move(opened));
      co_return;
    }
    asio::co_spawn(impl->strand, Impl::read_loop(impl), asio::detached);
    tx->send(co_await handshake(impl, o));
  };
  asio::co_spawn(impl->strand, body(impl, o, tx), asio::detached);
  auto done = co_await rx.receive();
  asio::post(impl->strand, [timer] { timer->cancel(); });
  if (!done) co_return err(closed_error());
  if (!*done) co_return err(std::move(*done).error());
  co_return session;
}

Reply<Frame> Session::request(Opcode opcode, std::string body) {
  co_return co_await send(owner_->impl, opcode, std::move(body));
}

Reply<std::vector<CellValues>> Session::query_all(std::string text) {
  auto frame = co_await send(owner_->impl, Opcode::Query, query_body(text, std::nullopt, std::nullopt));
  if (!frame) co_return err(std::move(frame).error());
  if (frame->opcode != Opcode::Result) co_return err(unexpected(*frame, msg::kTheQuery));
  auto result = read_result(std::move(frame->body));
  if (!result)
    co_return err(ClientError{ErrorKind::Protocol, "the cluster's result was unreadable: " + result.error()});
  if (result->kind != ResultKind::Rows)
    co_return err(ClientError{ErrorKind::Protocol, "the query was answered with a result that holds no rows"});
  const RowsPage& page = result->rows;
  if (page.paging_state)
    co_return err(ClientError{ErrorKind::Protocol,
                              "the query was asked for its whole result and was answered with further pages"});
  std::vector<CellValues> rows;
  rows.reserve(page.row_count);
  for (std::size_t r = 0; r < page.row_count; ++r) {
    CellValues row(page.columns.size());
    for (std::size_t c = 0; c < page.columns.size(); ++c) {
      auto cell = page.cell(r, c);
      if (!cell) continue;
      auto v = decode_value(page.columns[c].type, *cell);
      if (!v)
        co_return err(ClientError{ErrorKind::Protocol,
                                  std::string(kRowPrefix) + "column " + page.columns[c].name + ": " + v.error()});
      row[c] = std::move(*v);
    }
    rows.push_back(std::move(row));
  }
  co_return rows;
}

std::string Session::keyspace() const {
  std::lock_guard l(owner_->impl->keyspace_lock);
  return owner_->impl->keyspace;
}

bool Session::broken() const { return owner_->impl->broken; }

Reply<Pager> Pager::start(Session session, std::string text, std::int32_t page_size) {
  Pager p(std::move(session), std::move(text), page_size);
  auto first = co_await p.fetch(std::nullopt, kFirstPagePrefix);
  if (!first) co_return err(std::move(first).error());
  co_return std::move(p);
}

Reply<bool> Pager::next_page() {
  auto state = std::move(page_.paging_state);
  page_ = RowsPage{};
  co_return co_await fetch(std::move(state), kNextPagePrefix);
}

Reply<bool> Pager::fetch(std::optional<std::string> state, std::string_view prefix) {
  auto frame = co_await send(session_.owner_->impl, Opcode::Query, query_body(text_, page_size_, state));
  // A lost or closed connection is said alone: it is the connection's
  // failure, not the page's, and its caller reports it as such.
  auto fail = [&](ClientError e) {
    if (e.kind != ErrorKind::Io && e.kind != ErrorKind::Closed) e.text = std::string(prefix) + e.text;
    return e;
  };
  if (!frame) co_return err(fail(std::move(frame).error()));
  if (frame->opcode != Opcode::Result) co_return err(fail(unexpected(*frame, msg::kTheQuery)));
  auto result = read_result(std::move(frame->body));
  if (!result)
    co_return err(fail(ClientError{ErrorKind::Protocol, "the cluster's result was unreadable: " + result.error()}));
  rows_ = result->kind == ResultKind::Rows;
  page_ = std::move(result->rows);
  co_return true;
}

Result<void, ClientError> Pager::decode_row(std::size_t row, CellValues& out) const {
  out.assign(page_.columns.size(), std::nullopt);
  for (std::size_t c = 0; c < page_.columns.size(); ++c) {
    auto cell = page_.cell(row, c);
    if (!cell) continue;
    auto v = decode_value(page_.columns[c].type, *cell);
    if (!v)
      return err(ClientError{ErrorKind::Protocol,
                             std::string(kRowPrefix) + "column " + page_.columns[c].name + ": " + v.error()});
    out[c] = std::move(*v);
  }
  return {};
}

}  // namespace qv::cql
