// The connection core: the lock around the one client, batches to rows,
// client errors to the program's errors, close, and transactions read from
// the server's count.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::mssql {

AppError map_tds_error(const tds::TdsError& e) {
  if (e.kind == tds::ErrorKind::Server) return AppError::query(e.server.message);
  return AppError::connection(e.display(), true);
}

Answer<Held> lock_client(std::shared_ptr<Link> link) {
  if (link->closed.load()) co_return err(connection_closed());
  auto guard = co_await link->lock.lock();
  if (!guard) co_return err(connection_closed());
  if (!link->client) co_return err(connection_closed());
  co_return Held{std::move(link), std::move(*guard)};
}

Answer<std::vector<tds::ResultRow>> run_rows(tds::TdsClient& client, std::string_view sql) {
  auto stream = co_await client.send_sql_batch(sql);
  if (!stream) co_return err(map_tds_error(stream.error()));
  auto rows = co_await stream->first_result_set();
  if (!rows) co_return err(map_tds_error(rows.error()));
  co_return std::move(*rows);
}

Answer<std::vector<std::vector<tds::ResultRow>>> run_batch_all_sets(tds::TdsClient& client, std::string_view sql) {
  auto stream = co_await client.send_sql_batch(sql);
  if (!stream) co_return err(map_tds_error(stream.error()));
  auto sets = co_await stream->collect_result_sets();
  if (!sets) co_return err(map_tds_error(sets.error()));
  co_return std::move(*sets);
}

Capabilities MssqlConnection::capabilities() const { return mssql_capabilities(); }

boost::asio::awaitable<void> MssqlConnection::close() {
  link_->closed.store(true);
  auto guard = co_await link_->lock.lock();
  std::optional<tds::TdsClient> client;
  if (guard) client.swap(link_->client);
  if (guard) guard->unlock();
  // Dropping the client closes its socket; the server learns of the end from
  // the closed socket, and nothing else is said to it.
  client.reset();
}

// ---- capabilities ----

// The kind's row, the same on every connection: nothing is probed per server.
Capabilities mssql_capabilities() { return kind_capabilities_of(DbKind::Mssql); }

// ---- transactions ----

namespace {
Result<std::int32_t, AppError> read_trancount(const std::vector<tds::ResultRow>& rows) {
  if (rows.empty()) return err(AppError::internal(std::string(kNoCount)));
  auto v = tds::row_i32(rows.front(), 0);
  if (!v || !*v) return err(AppError::internal(std::string(kNoCount)));
  return **v;
}

TxStatus status_of(std::int32_t count) {
  TxStatus s;
  s.state = count > 0 ? TxState::Open : TxState::Idle;
  return s;
}

std::string_view verb_statement(TxCommand c) {
  switch (c) {
    case TxCommand::Begin: return sql::kBegin;
    case TxCommand::Commit: return sql::kCommit;
    case TxCommand::Rollback: return sql::kRollback;
  }
  return sql::kBegin;
}
}  // namespace

Answer<TxStatus> MssqlConnection::transaction_state() {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto rows = co_await run_rows(held->client(), sql::kTrancount);
  if (!rows) co_return err(std::move(rows.error()));
  auto n = read_trancount(*rows);
  if (!n) co_return err(std::move(n.error()));
  co_return status_of(*n);
}

Answer<TxResult> MssqlConnection::transaction_verb(TxCommand command) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto rows = co_await run_rows(held->client(), sql::kTrancount);
  if (!rows) co_return err(std::move(rows.error()));
  auto before = read_trancount(*rows);
  if (!before) co_return err(std::move(before.error()));
  std::string batch = std::string(verb_statement(command)) + "; " + std::string(sql::kTrancount);
  auto after_rows = co_await run_rows(held->client(), batch);
  if (!after_rows) co_return err(std::move(after_rows.error()));
  auto after = read_trancount(*after_rows);
  if (!after) co_return err(std::move(after.error()));
  TxResult r;
  r.before = status_of(*before).state;
  r.after = status_of(*after);
  co_return r;
}

Answer<std::unique_ptr<ResultStream>> MssqlConnection::execute_query(const StatementRequest& request) {
  return start_statement(setup_, link_, request);
}

}  // namespace qv::driver::mssql
