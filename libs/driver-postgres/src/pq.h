// The asynchronous libpq layer of the PostgreSQL driver: a connection in
// non-blocking mode whose socket waits are Asio waits, so no runtime thread
// blocks on the network. Private to this library.
#pragma once

#include <libpq-fe.h>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/driver-postgres/postgres.h"

namespace qv::driver::postgres::pq {

struct ResultDeleter {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Res = std::unique_ptr<PGresult, ResultDeleter>;

struct ConnDeleter {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// The notices the server sent unasked, at most 32, oldest first.
struct NoticeList {
  std::mutex m;
  std::vector<std::string> texts;
  void keep(std::string text);
  std::vector<std::string> take();
};

// Waits until the socket can be read (or written); false when `deadline`
// passed first or the socket is gone.
boost::asio::awaitable<bool> wait_socket(int fd, bool for_write,
                                         std::optional<std::chrono::steady_clock::time_point> deadline);

// The AppError of a failed result, or of the connection's own failure.
AppError classify_result(PGconn* c, const PGresult* r);
// The same for a statement the person runs, given whether its request's
// cancel was raised: the server ends a statement with 57014 for a cancel
// from anywhere (its statement_timeout, another session's
// pg_cancel_backend), and only this program's own cancel is `Cancelled`;
// any other stays the server's failure, with its sentence and SQLSTATE.
AppError classify_statement_result(PGconn* c, const PGresult* r, bool cancel_asked);
AppError classify_conn(PGconn* c);

// A connection through a jump host: once its socket has ended, the failure
// names why the tunnel ended, when the tunnel did, rather than the bare end
// of the stream. Kept with the connection until PQfinish.
void note_tunnel(PGconn* c, std::shared_ptr<Redialer> tunnel);

// Sends everything libpq buffered.
boost::asio::awaitable<Result<void, AppError>> flush(PGconn* c);
// The next result of the current query; null at its end. On a lost
// connection answers null after PQstatus turned bad.
boost::asio::awaitable<Res> next_result(PGconn* c);

// A text parameter or null.
using Param = std::optional<std::string>;

// Runs one statement to its end and answers its last tuples result (or the
// command result); the first error is the answer. `params` empty and
// `simple` set: the simple protocol (several statements allowed).
boost::asio::awaitable<Result<Res, AppError>> exec(PGconn* c, const std::string& sql,
                                                   const std::vector<Param>& params = {}, bool simple = false);

// Sends the statements together in libpq's pipeline mode, each bound to the
// same values, with one sync after the last, so that all of them cost one
// round trip; answers each one's last result in the order sent. The first
// failure is the answer (the server skips what follows it), and the
// connection leaves pipeline mode whatever happened.
boost::asio::awaitable<Result<std::vector<Res>, AppError>> exec_together(PGconn* c,
                                                                         const std::vector<std::string>& statements,
                                                                         const std::vector<Param>& params);

// Parses `sql` as the connection's unnamed statement, for exec_prepared to
// run again with other values: a load sends one text of thousands of
// placeholders batch after batch, and the server then parses and analyses
// it once (and, after a few runs, plans it once) instead of every time.
boost::asio::awaitable<Result<Res, AppError>> prepare(PGconn* c, const std::string& sql, int params);
// Runs the unnamed statement last prepared with these values, refused and
// answered as exec is. Any other statement with values replaces it.
boost::asio::awaitable<Result<Res, AppError>> exec_prepared(PGconn* c, const std::vector<Param>& params);

// A load's batches in flight at once, in libpq's pipeline mode: each
// batch is queued (its statement's parse when it is the first of its text,
// its execution, then a sync, so that each answers alone and a refused one
// aborts only what follows it), flushed, and answered in the order sent.
// The queue_ calls send nothing themselves; a value holding a zero byte is
// refused before anything of it is queued.
bool enter_pipeline(PGconn* c);
// Leaves pipeline mode once every answer has been read; false otherwise.
bool leave_pipeline(PGconn* c);
Result<void, AppError> queue_prepare(PGconn* c, const std::string& sql, int params);
Result<void, AppError> queue_prepared(PGconn* c, const std::vector<const char*>& values,
                                      const std::vector<int>& lengths);
Result<void, AppError> queue_statement(PGconn* c, const std::string& sql, const std::vector<const char*>& values,
                                       const std::vector<int>& lengths);
Result<void, AppError> queue_sync(PGconn* c);
// Reads the answers of what was queued before the next sync, the sync's
// own included: nothing, or the first failure among them.
boost::asio::awaitable<std::optional<AppError>> read_through_sync(PGconn* c);

// Answers the server's request for COPY data: sends `rows` as they are and
// ends the data, flushing as the socket takes it.
boost::asio::awaitable<Result<void, AppError>> put_copy_data(PGconn* c, std::string_view rows);

// Reads the rest of whatever the connection still answers and drops it.
boost::asio::awaitable<void> drain(PGconn* c);

std::optional<std::string> cell(const PGresult* r, int row, int col);

}  // namespace qv::driver::postgres::pq

namespace qv::driver::postgres::pq {
// Collects the results of a request already sent (prepare, describe);
// answers the last one, or the first error.
boost::asio::awaitable<Result<Res, AppError>> exec_pending(PGconn* c);
}  // namespace qv::driver::postgres::pq

namespace qv::driver::postgres::pq {
// A parameter list built outside any brace initialiser (GCC 12 miscompiles
// initialiser lists inside co_await expressions).
template <class... A>
std::vector<Param> params(A&&... a) {
  std::vector<Param> v;
  (v.emplace_back(std::forward<A>(a)), ...);
  return v;
}
}  // namespace qv::driver::postgres::pq
