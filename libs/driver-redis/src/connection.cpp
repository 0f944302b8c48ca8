// The operations of a Redis connection that other files do not hold: close,
// the answers that need no command, and console lines on the console socket.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/sqltext/console_statement.h"
#include "qv/sqltext/redis_line.h"

namespace qv::driver::redis {

RedisConnection::RedisConnection(resp3::Connection console, resp3::Connection catalogue,
                                 std::vector<std::string> own_ids)
    : DriverConnection(DbKind::Redis), own_ids_(std::move(own_ids)) {
  console_.connection.emplace(std::move(console));
  catalogue_.connection.emplace(std::move(catalogue));
}

Capabilities RedisConnection::capabilities() const { return kind_capabilities_of(DbKind::Redis); }

boost::asio::awaitable<void> RedisConnection::close() {
  closed_ = true;
  // A console line already running holds a clone and ends on its own; the
  // socket closes when the last clone goes. Nothing is sent (no QUIT).
  for (Slot* s : {&console_, &catalogue_}) {
    auto g = co_await s->lock.lock();
    s->connection.reset();
  }
}

boost::asio::awaitable<Result<rt::AsyncMutex::Guard, AppError>> RedisConnection::lock_catalogue() {
  if (closed_) co_return err(connection_closed());
  auto g = co_await catalogue_.lock.lock();
  if (!g) co_return err(AppError::cancelled());
  if (!catalogue_.connection) co_return err(connection_closed());
  co_return std::move(*g);
}

Answer<std::unique_ptr<ResultStream>> RedisConnection::execute_query(const StatementRequest& request) {
  if (const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value))
    return run_line(request.request_id, reading_of(*sql, DbKind::Redis), request.whole_values);
  return read_key(request.request_id, std::get<StatementSource::Node>(request.source.value).path, request.whole_values);
}

Answer<std::unique_ptr<ResultStream>> RedisConnection::run_line(std::string request_id,
                                                                std::shared_ptr<const sqltext::ConsoleStatement> line,
                                                                bool whole) {
  if (closed_) co_return err(connection_closed());
  std::optional<resp3::Connection> handle;
  {
    // The lock covers only the clone: a slow command never holds it.
    auto g = co_await console_.lock.lock();
    if (!g) co_return err(AppError::cancelled());
    if (!console_.connection) co_return err(connection_closed());
    handle = *console_.connection;
  }
  // The very list the statement classes judged: the name already in the
  // form it is sent in, the rest as exact bytes.
  if (!line->arguments) co_return err(AppError::query(std::string(kUnclosedQuote)));
  const std::vector<std::string>& args = *line->arguments;
  if (args.empty()) co_return result_stream(ReplyTable{}, std::move(request_id), whole);
  if (sqltext::silences_replies(args)) co_return err(AppError::refused(std::string(kRepliesSilenced)));
  auto reply = co_await handle->command(args);
  if (!reply) co_return err(query_error(reply.error()));
  co_return result_stream(reply_table(std::move(*reply)), std::move(request_id), whole);
}

Answer<std::optional<PlanEstimate>> RedisConnection::estimate(std::string) {
  if (closed_) co_return err(connection_closed());
  co_return std::optional<PlanEstimate>{};
}
Answer<std::vector<OutlineRelation>> RedisConnection::outline(ObjectPath) {
  if (closed_) co_return err(connection_closed());
  co_return std::vector<OutlineRelation>{};
}
Answer<TxStatus> RedisConnection::transaction_state() {
  if (closed_) co_return err(connection_closed());
  co_return TxStatus{TxState::Unknown, std::nullopt};
}

}  // namespace qv::driver::redis
