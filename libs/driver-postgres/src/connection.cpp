// The PostgreSQL connection: its state, close and settle, the session facts
// kept beside each statement, the cancel watch, the pinned settings and the
// transaction verbs and state.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "connection.h"
#include "log.h"
#include "pq.h"
#include "tls_channel.h"
#include "qv/driver/cancel_fence.h"
#include "qv/driver/chunks.h"
#include "qv/driver/refusal.h"
#include "qv/driver/sql_names.h"
#include "qv/runtime/task.h"
#include "qv/sqltext/classify.h"
#include "qv/driver-postgres/messages.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::postgres {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

namespace {

// Logs carry fixed texts only; the field is a client library's failure text.
void cancel_failed(std::string_view message, std::optional<std::string> error = std::nullopt) {
  LogFields fields;
  if (error) fields.emplace_back("error", std::move(*error));
  log_event(store::LogLevel::Warn, kLogTargetExecute, message, std::move(fields));
}

// The protocol's cancel request: length 16, the code 80877102, the process
// and its key, each a big-endian 32-bit integer.
std::string cancel_message(int pid, std::uint32_t key) {
  std::array<std::uint32_t, 4> words = {htonl(16), htonl(80877102), htonl(static_cast<std::uint32_t>(pid)), htonl(key)};
  return std::string(reinterpret_cast<const char*>(words.data()), sizeof words);
}

// A new TCP connection to the address the connection itself reached (not
// resolved again), before the deadline, with its keepalive.
asio::awaitable<Result<OwnedFd, std::string>> dial_reached(const CancelRoute& route, Clock::time_point deadline) {
  auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  auto address = asio::ip::make_address(route.address, ec);
  if (ec) co_return err(ec.message());
  asio::ip::tcp::socket s(ex);
  asio::steady_timer bound(ex, deadline);
  boost::system::error_code cec;
  auto first = co_await (s.async_connect({address, route.port}, asio::redirect_error(asio::use_awaitable, cec)) ||
                         bound.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (first.index() == 1) co_return err(std::string(kConnectionTimedOut));
  if (cec) co_return err(cec.message());
  s.set_option(asio::socket_base::keep_alive(true), ec);
  // A link that goes dark after the request was written is found out by
  // its probes within a minute or so.
  int idle = 30, interval = 10, count = 3;
  (void)::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  (void)::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  (void)::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  co_return OwnedFd(s.release());
}

// Ends whatever still waits on a socket at the deadline, until the request
// is written: a server that took the connection and never reads would
// otherwise hold the watch for good. Once written, only the server's close
// or a broken link ends the wait. The socket is shut through a copy of its descriptor, which
// stays open until the timer's handler is done with it, so a descriptor
// number reused meanwhile is never touched.
class SocketDeadline {
 public:
  SocketDeadline(const asio::any_io_executor& ex, int fd, Clock::time_point deadline,
                 std::shared_ptr<std::atomic<bool>> written)
      : timer_(ex, deadline), fired_(std::make_shared<std::atomic<bool>>(false)) {
    auto copy = std::make_shared<OwnedFd>(::dup(fd));
    timer_.async_wait([copy, fired = fired_, written = std::move(written)](boost::system::error_code ec) {
      if (ec || copy->get() < 0 || written->load()) return;
      fired->store(true);
      ::shutdown(copy->get(), SHUT_RDWR);
    });
  }
  ~SocketDeadline() { timer_.cancel(); }
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;
  bool passed() const { return fired_->load(); }

 private:
  asio::steady_timer timer_;
  std::shared_ptr<std::atomic<bool>> fired_;
};

}  // namespace

// ---- PostgresConnection ---------------------------------------------------------------

PostgresConnection::PostgresConnection(rt::Runtime& rt, pq::Conn conn, std::shared_ptr<pq::NoticeList> notices,
                                       PostgresFlavour flavour, std::optional<std::string> release, CancelRoute route,
                                       std::chrono::seconds connect_timeout)
    : DriverConnection(DbKind::Postgres),
      rt_(rt),
      conn_(std::move(conn)),
      notices_(std::move(notices)),
      flavour_(flavour),
      release_(std::move(release)),
      route_(std::make_shared<const CancelRoute>(std::move(route))),
      connect_timeout_(connect_timeout),
      fence_(std::make_shared<CancelFence>()) {}

PostgresConnection::~PostgresConnection() {
  conn_.reset();
  delete notice_hook_;
}

void PostgresConnection::adopt_notice_hook(std::weak_ptr<pq::NoticeList>* hook) { notice_hook_ = hook; }

Capabilities PostgresConnection::capabilities() const { return flavour_capabilities(flavour_); }
std::optional<ServerVariant> PostgresConnection::variant() const { return flavour_variant(flavour_); }
std::optional<std::string> PostgresConnection::release() const { return release_; }

bool PostgresConnection::is_closed() const { return !conn_ || PQstatus(conn_.get()) == CONNECTION_BAD; }

asio::awaitable<void> PostgresConnection::close() {
  co_await fence_->wait_clear(std::chrono::seconds(3));
  conn_.reset();  // PQfinish sends the terminate message and closes the socket
  co_return;
}

asio::awaitable<bool> PostgresConnection::settle() {
  // A cancel sent for an earlier statement must have reached the server
  // before anything new is sent; then whatever the server still answers for
  // an abandoned statement is read off and dropped. One that went out and
  // may still arrive leaves nothing to send here any more.
  co_await fence_->wait_clear();
  if (fence_->unknown()) co_return false;
  if (conn_ && busy_) {
    co_await pq::drain(conn_.get());
    busy_ = false;
  }
  co_return true;
}

bool PostgresConnection::cancel_on_its_way() const { return fence_->in_flight() > 0; }

asio::awaitable<std::optional<AppError>> PostgresConnection::ready() {
  if (!conn_) co_return connection_closed();
  if (!co_await settle()) co_return AppError::connection(std::string(kCancelMayStillArrive), true);
  if (!conn_) co_return connection_closed();
  // A device's statement whose answer was abandoned left its transaction
  // (and a read-only session's statement, its locks).
  co_await end_read_only_statement();
  co_return std::nullopt;
}

asio::awaitable<void> PostgresConnection::end_device_transaction() {
  if (!contains_device_statements() || !conn_ || PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) co_return;
  (void)co_await pq::exec(conn_.get(), "rollback", {}, true);
}

asio::awaitable<void> PostgresConnection::end_read_only_statement() {
  co_await end_device_transaction();
  // A session-level advisory lock outlasts the read-only transaction that
  // took it and makes every other client wait on it. A statement that names
  // a lock function is refused, but a view or a function of the database's
  // users may take one all the same: it is let go of as the statement ends,
  // not when the next one comes. (A device's statements reach no such view
  // or function.) Inside a transaction it waits for the transaction's end.
  if (!may_hold_locks_ || !conn_ || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) co_return;
  may_hold_locks_ = false;
  (void)co_await pq::exec(conn_.get(), "select pg_catalog.pg_advisory_unlock_all()", {}, true);
}

namespace {

// "rollback", "abort", "commit", "end": what closes a transaction may always run.
bool closes_transaction(std::string_view sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  const std::string word = qv::text::ascii_lower(sql.substr(i, j - i));
  return word == "rollback" || word == "abort" || word == "commit" || word == "end";
}

}  // namespace

asio::awaitable<std::optional<AppError>> PostgresConnection::keep_session_facts(std::string_view sql) {
  PGconn* c = conn_.get();
  // The grid's conditions and the statement classes are read with standard
  // strings ('a\' is a backslash and the end of the text); a session read
  // the other way would see another statement than the one checked.
  if (const char* scs = PQparameterStatus(c, "standard_conforming_strings"); scs && std::string_view(scs) == "off") {
    auto r = co_await pq::exec(c, "set standard_conforming_strings = on", {}, true);
    if (!r.ok()) co_return r.error();
  }
  if (!read_only_) co_return std::nullopt;
  switch (PQtransactionStatus(c)) {
    case PQTRANS_IDLE: {
      // set_config() or SET SESSION CHARACTERISTICS may have turned it off.
      auto r = co_await pq::exec(c, "set default_transaction_read_only = on", {}, true);
      if (!r.ok()) co_return r.error();
      break;
    }
    case PQTRANS_INTRANS: {
      if (closes_transaction(sql)) break;
      auto r = co_await pq::exec(c, "select pg_catalog.current_setting('transaction_read_only')", {}, true);
      if (r.ok() && pq::cell(r->get(), 0, 0) == std::optional<std::string>("off"))
        co_return AppError::refused(std::string(kConnectionReadOnlyOpen));
      break;
    }
    default: break;
  }
  co_return std::nullopt;
}

// The cancel watch: waits for the statement's end or the request's cancel;
// on a cancel sends the protocol's cancel request from the side. The fence
// stays entered until the request was delivered or given up.
void PostgresConnection::start_cancel_watch(rt::CancelSignal request_cancel, rt::CancelSignal end) {
  std::shared_ptr<PGcancel> handle(PQgetCancel(conn_.get()), [](PGcancel* c) {
    if (c) PQfreeCancel(c);
  });
  int pid = PQbackendPID(conn_.get());
  asio::co_spawn(rt_.executor(), cancel_watch(rt_, handle, pid, fence_, route_, connect_timeout_, request_cancel, end),
                 asio::detached);
}

// The watch's body; every argument is owned by its frame.
asio::awaitable<void> PostgresConnection::cancel_watch(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                       std::shared_ptr<CancelFence> fence,
                                                       std::shared_ptr<const CancelRoute> route,
                                                       std::chrono::seconds connect_timeout,
                                                       rt::CancelSignal request_cancel, rt::CancelSignal end) {
  rt::CancelSignal either;
  auto r1 = end.on_cancel([either] { either.cancel(); });
  auto r2 = request_cancel.on_cancel([either] { either.cancel(); });
  co_await either.wait();
  // When both are raised at one wake-up the statement's end wins.
  if (end.is_cancelled() || !request_cancel.is_cancelled()) co_return;
  auto token = fence->enter();
  co_await send_cancel(rt, std::move(handle), pid, std::move(route), connect_timeout, fence);
}

asio::awaitable<void> PostgresConnection::send_cancel(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                      std::shared_ptr<const CancelRoute> route,
                                                      std::chrono::seconds connect_timeout,
                                                      std::shared_ptr<CancelFence> fence) {
  if (!handle) co_return;
  // Written here on every road: libpq 15 sends a cancel only in the clear,
  // only on a socket it dials itself, and then waits for the server's close
  // with no bound at all.
  auto key = cancel_key(handle.get(), pid);
  if (!key) {
    cancel_failed(kCancelNotDelivered, std::string(kCancelKeyUnreadable));
    co_return;
  }
  const std::string message = cancel_message(pid, *key);
  auto written = std::make_shared<std::atomic<bool>>(false);
  // Until the request is out, a channel that fails means it never left;
  // after it, only the server's close says it arrived. A request held on
  // its way (a slow tunnel, a pooler) is waited for however long it takes,
  // so that it cannot reach a statement sent after it; one whose channel
  // broke once it was written may still arrive, and the connection is given
  // up rather than used again.
  auto fate = [&](const CancelSent& sent) {
    if (!sent.failure) return;
    if (sent.written) {
      fence->mark_unknown();
      cancel_failed(kCancelFateUnknown, *sent.failure);
      return;
    }
    cancel_failed(kCancelNotDelivered, *sent.failure);
  };
  if (route->redialer) {
    auto redialed = co_await route->redialer->redial();
    if (!redialed.ok()) {
      cancel_failed(kCancelNoChannel);
      co_return;
    }
    auto fd = co_await (*redialed)->open_socket();
    if (!fd.ok()) {
      cancel_failed(kCancelNoChannel);
      co_return;
    }
    fate(route->tls ? co_await send_in_tls(std::move(*fd), *route->tls, message, written)
                    : co_await send_in_clear(std::move(*fd), message, written));
    co_return;
  }
  // The direct road, from the dial to the request written, is bounded by
  // the connect time-out.
  const auto deadline = Clock::now() + connect_timeout;
  auto dialed = co_await dial_reached(*route, deadline);
  if (!dialed) {
    cancel_failed(kCancelNotDelivered, dialed.error());
    co_return;
  }
  SocketDeadline bound(co_await asio::this_coro::executor, dialed->get(), deadline, written);
  auto sent = route->tls ? co_await send_in_tls(std::move(*dialed), *route->tls, message, written)
                         : co_await send_in_clear(std::move(*dialed), message, written);
  if (bound.passed() && !sent.written) sent.failure = std::string(kConnectionTimedOut);
  fate(sent);
}

// libpq 15 keeps the backend's cancel key inside PGcancel and offers no
// reader; the tunnelled road needs it to write the request itself. The
// layout is libpq 15's (address, then pid, then key); the pid read there
// must match the connection's, else the key is not trusted.
std::optional<std::uint32_t> PostgresConnection::cancel_key(PGcancel* c, int pid) {
  // The address is a struct of its own there, padded to the alignment of
  // sockaddr_storage before the pid.
  struct SockAddr15 {
    sockaddr_storage addr;
    socklen_t salen;
  };
  struct Layout15 {
    SockAddr15 raddr;
    int be_pid;
    int be_key;
  };
  const auto* l = reinterpret_cast<const Layout15*>(c);
  if (l->be_pid != pid || pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(l->be_key);
}

Answer<std::optional<std::string>> PostgresConnection::database_bytes() {
  if (auto e = co_await ready()) co_return err(*e);
  auto r = co_await pq::exec(conn_.get(),
                             "select pg_catalog.pg_database_size(pg_catalog.current_database())::pg_catalog.text");
  if (!r.ok()) co_return err(r.error());
  if (PQntuples(r->get()) != 1) co_return err(AppError::query(std::string(kQueryReturnedUnexpectedNumber)));
  co_return pq::cell(r->get(), 0, 0);
}

Answer<std::vector<SettingPair>> PostgresConnection::read_settings() {
  if (auto e = co_await ready()) co_return err(*e);
  // Money prints under the rules of lc_monetary: under C's, "$1,234.56"
  // whatever the server's own locale, so that a copy can read its number.
  // A span of time in the SQL standard's style reads back otherwise under
  // any other style ("-1 2:03:04" is all negative there, and one day back
  // and two hours on elsewhere), so spans go out in the server's own style;
  // bytes go out as hexadecimal, the one form a copy reads as bytes.
  static const std::pair<const char*, const char*> pinned[] = {{"DateStyle", "ISO, MDY"},
                                                               {"extra_float_digits", "1"},
                                                               {"lc_monetary", "C"},
                                                               {"IntervalStyle", "postgres"},
                                                               {"bytea_output", "hex"}};
  constexpr int count = static_cast<int>(std::size(pinned));
  auto r = co_await pq::exec(
      conn_.get(),
      "select pg_catalog.current_setting($1), pg_catalog.current_setting($2), "
      "pg_catalog.current_setting($3), pg_catalog.current_setting($4), "
      "pg_catalog.current_setting($5)",
      pq::params(std::string(pinned[0].first), std::string(pinned[1].first), std::string(pinned[2].first),
                 std::string(pinned[3].first), std::string(pinned[4].first)));
  if (!r.ok()) co_return err(r.error());
  if (PQntuples(r->get()) != 1) co_return err(AppError::query(std::string(kQueryReturnedUnexpectedNumber)));
  std::vector<SettingPair> changed;
  for (int i = 0; i < count; ++i) {
    auto now = pq::cell(r->get(), 0, i).value_or("");
    if (now == pinned[i].second) continue;
    auto s = co_await pq::exec(conn_.get(), "select pg_catalog.set_config($1, $2, false)",
                               pq::params(std::string(pinned[i].first), std::string(pinned[i].second)));
    if (!s.ok()) co_return err(s.error());
    changed.emplace_back(pinned[i].first, now);
  }
  co_return changed;
}

Answer<void> PostgresConnection::write_settings(std::vector<SettingPair> settings) {
  if (auto e = co_await ready()) co_return err(*e);
  for (const auto& [name, value] : settings) {
    auto s = co_await pq::exec(conn_.get(), "select pg_catalog.set_config($1, $2, false)", pq::params(name, value));
    if (!s.ok()) co_return err(s.error());
  }
  co_return Done{};
}

// ---- transactions --------------------------------------------------------------------

namespace {

// "commit" and "end" (with "work", "transaction" or "and chain" after them),
// not "commit prepared", which ends no transaction of this session's.
bool commits(std::string_view sql) {
  auto word = [&](std::size_t& i) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::size_t j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
    std::string w = qv::text::ascii_lower(sql.substr(i, j - i));
    i = j;
    return w;
  };
  std::size_t i = 0;
  const std::string first = word(i);
  if (first != "commit" && first != "end") return false;
  return word(i) != "prepared";
}

// The server's word on a transaction of a connection that is gone, asked on
// a new connection made with the lost one's own options: "committed",
// "aborted", or none when nothing could be learnt. A transaction still "in
// progress" belongs to a server process that has not yet noticed its client
// went: that process is ended (only while it still runs that transaction:
// its number may be another's by now), which settles the transaction one
// way or the other, and the server is asked again.
asio::awaitable<std::optional<std::string>> ask_commit_fate(PGconn* lost, const std::string& xid, int pid,
                                                            std::chrono::seconds timeout) {
  std::vector<std::string> keys, vals;
  if (PQconninfoOption* opts = PQconninfo(lost)) {
    for (PQconninfoOption* o = opts; o->keyword; ++o)
      if (o->val && *o->val && std::string_view(o->keyword) != "connect_timeout") {
        keys.emplace_back(o->keyword);
        vals.emplace_back(o->val);
      }
    PQconninfoFree(opts);
  }
  keys.emplace_back("connect_timeout");
  vals.emplace_back(std::to_string(std::max<long long>(1, timeout.count())));
  std::vector<const char*> k, v;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    k.push_back(keys[i].c_str());
    v.push_back(vals[i].c_str());
  }
  k.push_back(nullptr);
  v.push_back(nullptr);
  pq::Conn c(PQconnectStartParams(k.data(), v.data(), 0));
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == "password") std::fill(vals[i].begin(), vals[i].end(), '\0');
  if (!c || PQstatus(c.get()) == CONNECTION_BAD) co_return std::nullopt;
  PQsetNoticeProcessor(
      c.get(), [](void*, const char*) {}, nullptr);
  const auto deadline = Clock::now() + timeout;
  for (PostgresPollingStatusType st = PGRES_POLLING_WRITING; st != PGRES_POLLING_OK;) {
    if (st == PGRES_POLLING_FAILED) co_return std::nullopt;
    if (!co_await pq::wait_socket(PQsocket(c.get()), st == PGRES_POLLING_WRITING, deadline) && Clock::now() >= deadline)
      co_return std::nullopt;
    st = PQconnectPoll(c.get());
  }
  PQsetnonblocking(c.get(), 1);
  auto status = [&]() -> asio::awaitable<std::optional<std::string>> {
    auto r = co_await pq::exec(c.get(), "select pg_catalog.txid_status($1::bigint)", pq::params(xid));
    if (!r.ok() || PQntuples(r->get()) != 1) co_return std::nullopt;
    co_return pq::cell(r->get(), 0, 0);
  };
  auto fate = co_await status();
  if (fate == std::string("in progress") && PQserverVersion(c.get()) >= 140000) {
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    (void)co_await pq::exec(c.get(),
                            "select pg_catalog.pg_terminate_backend(pid, $3::bigint) from pg_catalog.pg_stat_activity "
                            "where pid operator(pg_catalog.=) $1::integer and backend_xid::pg_catalog.text "
                            "operator(pg_catalog.=) ($2::bigint operator(pg_catalog.%) 4294967296)::pg_catalog.text",
                            pq::params(std::to_string(pid), xid, std::to_string(wait_ms)));
    fate = co_await status();
  }
  if (fate == std::string("committed") || fate == std::string("aborted")) co_return fate;
  co_return std::nullopt;
}

}  // namespace

asio::awaitable<std::optional<AppError>> PostgresConnection::note_commit(std::string_view sql) {
  commit_.reset();
  PGconn* c = conn_.get();
  if (!c || PQtransactionStatus(c) != PQTRANS_INTRANS || !commits(sql)) co_return std::nullopt;
  CommitInFlight in;
  in.pid = PQbackendPID(c);
  // txid_status came with PostgreSQL 10; the products built on it answer
  // otherwise or not at all, and a failing question would fail the
  // transaction the person is committing.
  in.askable = flavour_ == PostgresFlavour::postgres && PQserverVersion(c) >= 100000;
  if (in.askable) {
    auto r = co_await pq::exec(c, "select pg_catalog.txid_current_if_assigned()::text");
    if (!r.ok()) co_return r.error();
    if (PQntuples(r->get()) == 1) in.xid = pq::cell(r->get(), 0, 0);
  }
  commit_ = std::move(in);
  co_return std::nullopt;
}

asio::awaitable<AppError> PostgresConnection::commit_failure(AppError failure) {
  auto in = std::move(commit_);
  commit_.reset();
  // The server answered: its refusal (a deferred constraint, say) stands.
  if (!in || (conn_ && PQstatus(conn_.get()) != CONNECTION_BAD)) co_return failure;
  if (!in->askable || !conn_) co_return AppError::connection(std::string(kCommitFateUnknown), false);
  if (!in->xid) co_return AppError::connection(std::string(kCommitWroteNothing), true);
  auto fate = co_await ask_commit_fate(conn_.get(), *in->xid, in->pid, connect_timeout_);
  if (fate == std::string("committed")) co_return AppError::connection(std::string(kCommitLandedConnectionLost), false);
  if (fate == std::string("aborted")) co_return AppError::connection(std::string(kCommitAbortedConnectionLost), true);
  co_return AppError::connection(std::string(kCommitFateUnknown), false);
}

namespace {
std::optional<std::string_view> detector(PostgresFlavour f) {
  switch (f) {
    case PostgresFlavour::postgres:
    case PostgresFlavour::greenplum:
    case PostgresFlavour::yugabyte:
      // On the session's connection, whose search path the database's owner
      // may set: the server's own functions and operators by name.
      return "select pg_catalog.transaction_timestamp() operator(pg_catalog.<>) pg_catalog.statement_timestamp() "
             "as in_txn, greatest(0, pg_catalog.floor(extract(epoch from (pg_catalog.statement_timestamp() "
             "operator(pg_catalog.-) pg_catalog.transaction_timestamp())) operator(pg_catalog.*) 1000))::bigint as "
             "age_ms";
    case PostgresFlavour::opengauss:
      return "select xact_start <> query_start as in_txn, greatest(0, floor(extract(epoch from (query_start - "
             "xact_start)) * 1000))::bigint as age_ms from pg_catalog.pg_stat_activity where pid = "
             "pg_catalog.pg_backend_pid()";
    case PostgresFlavour::cockroachdb:
      return "select pg_catalog.current_setting('transaction_status') <> 'NoTxn' as in_txn, greatest(0, "
             "floor(extract(epoch from (statement_timestamp() - transaction_timestamp())) * 1000))::bigint as age_ms";
    default: return std::nullopt;
  }
}
}  // namespace

Answer<TxStatus> PostgresConnection::read_transaction_state() {
  auto r = co_await pq::exec(conn_.get(), std::string(*detector(flavour_)), {}, true);
  if (!r.ok()) {
    if (auto* q = std::get_if<AppError::Query>(&r.error().value); q && q->sqlstate == std::string("25P02"))
      co_return TxStatus{TxState::Failed, std::nullopt};
    co_return err(r.error());
  }
  if (PQntuples(r->get()) == 0) co_return err(AppError::internal(std::string(kTransactionDetectorAnsweredNo)));
  auto in = pq::cell(r->get(), 0, PQfnumber(r->get(), "in_txn"));
  if (in == std::string("f")) co_return TxStatus{TxState::Idle, std::nullopt};
  if (in == std::string("t")) {
    std::optional<std::uint64_t> age;
    if (auto text = pq::cell(r->get(), 0, PQfnumber(r->get(), "age_ms"))) {
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
      if (ec == std::errc() && end == text->data() + text->size()) age = v;
    }
    co_return TxStatus{TxState::Open, age};
  }
  co_return err(AppError::internal(std::string(kTransactionDetectorAnsweredNeither)));
}

Answer<TxStatus> PostgresConnection::transaction_state() {
  if (!detector(flavour_)) co_return TxStatus{TxState::Unknown, std::nullopt};
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await read_transaction_state();
}

Answer<TxResult> PostgresConnection::transaction_verb(TxCommand command) {
  if (auto e = co_await ready()) co_return err(*e);
  TxResult out;
  if (detector(flavour_)) {
    auto b = co_await read_transaction_state();
    if (!b.ok()) co_return err(b.error());
    out.before = b->state;
  }
  const char* verb = command == TxCommand::Begin ? "begin" : command == TxCommand::Commit ? "commit" : "rollback";
  if (auto e = co_await note_commit(verb)) co_return err(*e);
  auto v = co_await pq::exec(conn_.get(), verb, {}, true);
  if (!v.ok() && commit_in_flight()) co_return err(co_await commit_failure(v.error()));
  commit_answered();
  if (!v.ok()) co_return err(v.error());
  if (detector(flavour_)) {
    auto a = co_await read_transaction_state();
    if (!a.ok()) co_return err(a.error());
    out.after = *a;
  }
  co_return out;
}

}  // namespace qv::driver::postgres
