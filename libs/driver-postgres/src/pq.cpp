#include "pq.h"

#include <libpq-events.h>

#include "qv/driver-postgres/catalog.h"

#include <unistd.h>

#include <algorithm>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <cstdlib>
#include <cstring>
#include "qv/driver-postgres/messages.h"
#include "qv/driver-postgres/postgres.h"

namespace qv::driver::postgres {

AppError classify_server_failure(const ServerFailure& f) {
  if (f.message) {
    if (f.code) {
      const std::string& c = *f.code;
      if (c == "57014") return AppError::cancelled();
      // 25P03: the session sat idle in a transaction past its time-out, and
      // the server ended the connection with it, as it does for these two.
      if (c == "57P01" || c == "57P02" || c == "25P03")
        return AppError::connection(std::string(kServerWentAway) + *f.message, true);
      std::string msg = *f.message;
      if (c == "2BP01" && f.detail) msg += " -- " + *f.detail;
      return AppError::query(std::move(msg), c, f.position);
    }
    return AppError::query(*f.message);
  }
  if (f.connection_closed) return AppError::connection(std::string(kServerWentAway) + f.chain, true);
  return AppError::query(f.chain);
}

}  // namespace qv::driver::postgres

namespace qv::driver::postgres::pq {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

void NoticeList::keep(std::string text) {
  std::lock_guard l(m);
  if (texts.size() >= 32) texts.erase(texts.begin());
  texts.push_back(std::move(text));
}

std::vector<std::string> NoticeList::take() {
  std::lock_guard l(m);
  return std::exchange(texts, {});
}

asio::awaitable<bool> wait_socket(int fd, bool for_write,
                                  std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (fd < 0) co_return false;
  int own = ::dup(fd);
  if (own < 0) co_return false;
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor sd(ex, own);
  auto kind = for_write ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read;
  if (!deadline) {
    boost::system::error_code ec;
    co_await sd.async_wait(kind, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  asio::steady_timer timer(ex, *deadline);
  boost::system::error_code ec;
  auto which = co_await (sd.async_wait(kind, asio::redirect_error(asio::use_awaitable, ec)) ||
                         timer.async_wait(asio::use_awaitable));
  co_return which.index() == 0 && !ec;
}

namespace {
std::optional<std::string> field(const PGresult* r, int code) {
  if (!r) return std::nullopt;
  const char* v = PQresultErrorField(r, code);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string first_line(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  auto nl = s.find('\n');
  if (nl != std::string::npos) s.resize(nl);
  return s;
}

ServerFailure failure_of(const PGresult* r) {
  ServerFailure f;
  f.message = field(r, PG_DIAG_MESSAGE_PRIMARY);
  if (f.message) {
    f.code = field(r, PG_DIAG_SQLSTATE);
    f.detail = field(r, PG_DIAG_MESSAGE_DETAIL);
    if (auto pos = field(r, PG_DIAG_STATEMENT_POSITION)) {
      char* end = nullptr;
      unsigned long v = std::strtoul(pos->c_str(), &end, 10);
      if (end && *end == '\0' && v > 0 && v <= 0xFFFFFFFFul) f.position = static_cast<std::uint32_t>(v);
    }
  }
  return f;
}
}  // namespace

AppError classify_result(PGconn* c, const PGresult* r) {
  ServerFailure f = failure_of(r);
  return f.message ? classify_server_failure(f) : classify_conn(c);
}

AppError classify_statement_result(PGconn* c, const PGresult* r, bool cancel_asked) {
  ServerFailure f = failure_of(r);
  if (f.message && f.code == "57014" && !cancel_asked) return AppError::query(*f.message, f.code, f.position);
  return f.message ? classify_server_failure(f) : classify_conn(c);
}

namespace {
// The jump host of a tunnelled connection, as libpq keeps it with the
// connection: set once, let go when the connection is destroyed.
int tunnel_event(PGEventId id, void* info, void*) {
  if (id == PGEVT_CONNDESTROY) {
    PGconn* c = static_cast<PGEventConnDestroy*>(info)->conn;
    delete static_cast<std::shared_ptr<Redialer>*>(PQinstanceData(c, tunnel_event));
  }
  return 1;
}

std::optional<std::string> tunnel_ended_because(const PGconn* c) {
  auto* tunnel = static_cast<std::shared_ptr<Redialer>*>(PQinstanceData(c, tunnel_event));
  if (!tunnel || !*tunnel) return std::nullopt;
  return (*tunnel)->tunnel_ended_because();
}
}  // namespace

void note_tunnel(PGconn* c, std::shared_ptr<Redialer> tunnel) {
  if (!c || !tunnel || !PQregisterEventProc(c, tunnel_event, "quorvantel tunnel", nullptr)) return;
  auto* kept = new std::shared_ptr<Redialer>(std::move(tunnel));
  if (!PQsetInstanceData(c, tunnel_event, kept)) delete kept;
}

AppError classify_conn(PGconn* c) {
  ServerFailure f;
  if (!c || PQstatus(c) == CONNECTION_BAD) {
    f.connection_closed = true;
    auto tunnel_ended = c ? tunnel_ended_because(c) : std::nullopt;
    f.chain = tunnel_ended ? *tunnel_ended : std::string("connection closed");
  } else {
    f.chain = "db error: " + first_line(PQerrorMessage(c));
  }
  return classify_server_failure(f);
}

asio::awaitable<Result<void, AppError>> flush(PGconn* c) {
  for (;;) {
    int r = PQflush(c);
    if (r == 0) co_return Result<void, AppError>{};
    if (r < 0) co_return err(classify_conn(c));
    // Wait until the socket takes more; read what the server sends meanwhile
    // so that it never blocks on us.
    bool ok = co_await wait_socket(PQsocket(c), true, std::nullopt);
    if (!ok) co_return err(classify_conn(c));
    if (!PQconsumeInput(c)) co_return err(classify_conn(c));
  }
}

asio::awaitable<Result<void, AppError>> put_copy_data(PGconn* c, std::string_view rows) {
  constexpr std::size_t piece = 64 * 1024;
  for (std::size_t at = 0; at < rows.size();) {
    const std::size_t n = std::min(piece, rows.size() - at);
    const int r = PQputCopyData(c, rows.data() + at, static_cast<int>(n));
    if (r < 0) co_return err(classify_conn(c));
    if (r == 0) {
      // libpq's buffer is full: let the socket take some first.
      if (auto f = co_await flush(c); !f.ok()) co_return f;
      continue;
    }
    at += n;
  }
  for (;;) {
    const int r = PQputCopyEnd(c, nullptr);
    if (r < 0) co_return err(classify_conn(c));
    if (r == 1) break;
    if (auto f = co_await flush(c); !f.ok()) co_return f;
  }
  co_return co_await flush(c);
}

asio::awaitable<Res> next_result(PGconn* c) {
  while (PQisBusy(c)) {
    if (PQstatus(c) == CONNECTION_BAD) break;
    // Reads what the socket already holds first: a server that streams
    // faster than we read never costs a wait.
    if (!PQconsumeInput(c)) break;
    while (PGnotify* n = PQnotifies(c)) PQfreemem(n);  // notifications are dropped
    if (!PQisBusy(c)) break;
    if (!co_await wait_socket(PQsocket(c), false, std::nullopt)) {
      // Given up through Asio (the engine no longer waits for a statement
      // the server has not ended): PQgetResult would block this thread
      // until the server answers, so the wait ends here, the answer unread.
      auto state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none)
        throw boost::system::system_error(asio::error::operation_aborted);
      break;
    }
  }
  co_return Res(PQgetResult(c));
}

std::optional<std::string> cell(const PGresult* r, int row, int col) {
  if (!r || row >= PQntuples(r) || col >= PQnfields(r) || PQgetisnull(r, row, col)) return std::nullopt;
  return std::string(PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col)));
}

asio::awaitable<void> drain(PGconn* c) {
  for (;;) {
    if (PQstatus(c) == CONNECTION_BAD) co_return;
    Res r = co_await next_result(c);
    if (!r) {
      if (PQisBusy(c) && PQstatus(c) != CONNECTION_BAD) continue;
      co_return;
    }
    switch (PQresultStatus(r.get())) {
      case PGRES_COPY_IN:
        PQputCopyEnd(c, "this application sends no copy data");
        (void)co_await flush(c);
        break;
      case PGRES_COPY_OUT: {
        for (;;) {
          char* buf = nullptr;
          int n = PQgetCopyData(c, &buf, 1);
          if (buf) PQfreemem(buf);
          if (n > 0) continue;
          if (n == 0) {
            if (!co_await wait_socket(PQsocket(c), false, std::nullopt) || !PQconsumeInput(c)) co_return;
            continue;
          }
          break;
        }
        break;
      }
      default: break;
    }
  }
}

asio::awaitable<Result<Res, AppError>> exec_pending(PGconn* c) {
  if (auto f = co_await flush(c); !f.ok()) co_return err(f.error());
  Res last;
  std::optional<AppError> failure;
  for (;;) {
    Res r = co_await next_result(c);
    if (!r) break;
    auto st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!failure) failure = classify_result(c, r.get());
      continue;
    }
    last = std::move(r);
  }
  if (failure) co_return err(*failure);
  if (!last) co_return err(classify_conn(c));
  co_return std::move(last);
}

asio::awaitable<Result<Res, AppError>> prepare(PGconn* c, const std::string& sql, int params) {
  if (!PQsendPrepare(c, "", sql.c_str(), params, nullptr)) co_return err(classify_conn(c));
  co_return co_await exec_pending(c);
}

asio::awaitable<Result<Res, AppError>> exec_prepared(PGconn* c, const std::vector<Param>& params) {
  // The same refusal as exec's: a zero byte would cut the value short.
  for (const auto& p : params)
    if (p && p->find('\0') != std::string::npos) co_return err(AppError::refused(std::string(kZeroByte)));
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!PQsendQueryPrepared(c, "", static_cast<int>(params.size()), values.data(), nullptr, nullptr, 0))
    co_return err(classify_conn(c));
  co_return co_await exec_pending(c);
}

bool enter_pipeline(PGconn* c) { return PQenterPipelineMode(c) == 1; }

bool leave_pipeline(PGconn* c) { return PQexitPipelineMode(c) == 1; }

namespace {
// libpq carries a value as a C string: one holding a zero byte would be cut.
bool has_zero_byte(const std::vector<const char*>& values, const std::vector<int>& lengths) {
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i] && std::memchr(values[i], '\0', static_cast<std::size_t>(lengths[i]))) return true;
  return false;
}
}  // namespace

Result<void, AppError> queue_prepare(PGconn* c, const std::string& sql, int params) {
  if (!PQsendPrepare(c, "", sql.c_str(), params, nullptr)) return err(classify_conn(c));
  return {};
}

Result<void, AppError> queue_prepared(PGconn* c, const std::vector<const char*>& values,
                                      const std::vector<int>& lengths) {
  if (has_zero_byte(values, lengths)) return err(AppError::refused(std::string(kZeroByte)));
  if (!PQsendQueryPrepared(c, "", static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0))
    return err(classify_conn(c));
  return {};
}

Result<void, AppError> queue_statement(PGconn* c, const std::string& sql, const std::vector<const char*>& values,
                                       const std::vector<int>& lengths) {
  if (has_zero_byte(values, lengths)) return err(AppError::refused(std::string(kZeroByte)));
  if (!PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
    return err(classify_conn(c));
  return {};
}

Result<void, AppError> queue_sync(PGconn* c) {
  if (!PQpipelineSync(c)) return err(classify_conn(c));
  return {};
}

asio::awaitable<std::optional<AppError>> read_through_sync(PGconn* c) {
  std::optional<AppError> failure;
  bool after_end = false;  // the last thing read was the end of one statement's answer
  for (;;) {
    Res r = co_await next_result(c);
    if (!r) {
      if (PQstatus(c) == CONNECTION_BAD) co_return failure ? failure : std::optional<AppError>(classify_conn(c));
      // Two ends in a row: nothing more was queued, so no sync will come.
      if (after_end) co_return failure ? failure : std::optional<AppError>(classify_conn(c));
      after_end = true;
      continue;
    }
    after_end = false;
    switch (PQresultStatus(r.get())) {
      case PGRES_PIPELINE_SYNC: co_return failure;
      case PGRES_FATAL_ERROR:
      case PGRES_BAD_RESPONSE:
      case PGRES_NONFATAL_ERROR:
        if (!failure) failure = classify_result(c, r.get());
        break;
      default: break;  // a statement's own answer, or one skipped after a failure
    }
  }
}

asio::awaitable<Result<std::vector<Res>, AppError>> exec_together(PGconn* c, const std::vector<std::string>& statements,
                                                                  const std::vector<Param>& params) {
  for (const auto& p : params)
    if (p && p->find('\0') != std::string::npos) co_return err(AppError::refused(std::string(kZeroByte)));
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (!enter_pipeline(c)) co_return err(classify_conn(c));
  std::optional<AppError> failure;
  std::size_t queued = 0;
  for (const auto& sql : statements) {
    if (!PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr,
                           0)) {
      failure = classify_conn(c);
      break;
    }
    ++queued;
  }
  // What was queued is still synced and read, so that the connection is
  // left as it was found: idle and out of pipeline mode.
  if (queued > 0 && !PQpipelineSync(c)) {
    if (!failure) failure = classify_conn(c);
    queued = 0;
  } else if (queued > 0) {
    if (auto f = co_await flush(c); !f.ok()) {
      if (!failure) failure = f.error();
      queued = 0;
    }
  }
  std::vector<Res> answers(statements.size());
  bool synced = queued == 0;
  std::size_t at = 0;      // the statement whose answer is being read
  bool after_end = false;  // the last thing read was the end of one statement's answer
  while (!synced) {
    Res r = co_await next_result(c);
    if (!r) {
      // Two ends in a row, or a lost connection: no sync will come.
      if (PQstatus(c) == CONNECTION_BAD || after_end) {
        if (!failure) failure = classify_conn(c);
        break;
      }
      after_end = true;
      ++at;
      continue;
    }
    after_end = false;
    switch (PQresultStatus(r.get())) {
      case PGRES_PIPELINE_SYNC: synced = true; break;
      case PGRES_PIPELINE_ABORTED: break;  // skipped after an earlier failure
      case PGRES_FATAL_ERROR:
      case PGRES_BAD_RESPONSE:
      case PGRES_NONFATAL_ERROR:
        if (!failure) failure = classify_result(c, r.get());
        break;
      default:
        if (at < answers.size()) answers[at] = std::move(r);
        break;
    }
  }
  if (!leave_pipeline(c) && !failure) failure = classify_conn(c);
  if (failure) co_return err(*failure);
  for (const auto& a : answers)
    if (!a) co_return err(classify_conn(c));
  co_return std::move(answers);
}

asio::awaitable<Result<Res, AppError>> exec(PGconn* c, const std::string& sql, const std::vector<Param>& params,
                                            bool simple) {
  // libpq carries values as C strings: a zero byte would silently cut one,
  // so "2\0 junk" would key row 2. Nothing is sent that the server would
  // read shorter than it was written.
  for (const auto& p : params)
    if (p && p->find('\0') != std::string::npos) co_return err(AppError::refused(std::string(kZeroByte)));
  int sent;
  if (simple && params.empty()) {
    sent = PQsendQuery(c, sql.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    sent =
        PQsendQueryParams(c, sql.c_str(), static_cast<int>(params.size()), nullptr, values.data(), nullptr, nullptr, 0);
  }
  if (!sent) co_return err(classify_conn(c));
  if (auto f = co_await flush(c); !f.ok()) co_return err(f.error());
  Res last;
  std::optional<AppError> failure;
  for (;;) {
    Res r = co_await next_result(c);
    if (!r) break;
    auto st = PQresultStatus(r.get());
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT) {
      if (!failure) failure = AppError::query(std::string(kApplicationDoesNotExchange));
      if (st == PGRES_COPY_IN) {
        PQputCopyEnd(c, "this application sends no copy data");
        (void)co_await flush(c);
      } else {
        co_await drain(c);
        break;
      }
      continue;
    }
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE || st == PGRES_NONFATAL_ERROR) {
      if (!failure) failure = classify_result(c, r.get());
      continue;
    }
    last = std::move(r);
  }
  if (failure) co_return err(*failure);
  if (!last) co_return err(classify_conn(c));
  co_return std::move(last);
}

}  // namespace qv::driver::postgres::pq
