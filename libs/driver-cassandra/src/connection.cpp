// The operations of a Cassandra connection that other files do not hold:
// the guard, close, and the answers that need no request.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::cassandra {

Result<cql::Session, AppError> CassandraConnection::current_session() {
  if (closed_) return err(connection_closed());
  std::lock_guard l(session_lock_);
  // A close that ran since the flag was read has emptied the slot.
  if (!session_) return err(connection_closed());
  return *session_;
}

Capabilities CassandraConnection::capabilities() const { return kind_capabilities_of(DbKind::Cassandra); }

boost::asio::awaitable<void> CassandraConnection::close() {
  closed_ = true;
  std::optional<cql::Session> gone;
  {
    std::lock_guard l(session_lock_);
    gone = std::move(session_);
    session_.reset();
  }
  // The client closes its connection when the last copy goes, after any
  // operation that took one first.
  co_return;
}

Answer<std::unique_ptr<ResultStream>> CassandraConnection::execute_query(const StatementRequest& request) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return err(AppError::internal(std::string(kNodeByPath)));
  co_return co_await start_statement(std::move(*session), request,
                                     std::get<StatementSource::Sql>(request.source.value).text);
}

Answer<std::optional<PlanEstimate>> CassandraConnection::estimate(std::string) {
  if (closed_) co_return err(connection_closed());
  co_return std::optional<PlanEstimate>();
}

Answer<TxStatus> CassandraConnection::transaction_state() {
  if (closed_) co_return err(connection_closed());
  co_return TxStatus{TxState::Idle, std::nullopt};
}

Answer<std::vector<std::string>> CassandraConnection::own_session_ids() {
  co_return std::vector<std::string>{client_id_};
}

Answer<std::vector<ServerSession>> CassandraConnection::server_sessions(std::vector<std::string> own_ids) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  std::vector<std::string> ids{client_id_};
  ids.insert(ids.end(), own_ids.begin(), own_ids.end());
  auto rows = co_await run_catalog_query(
      std::move(*session),
      "select address, port, username, keyspace_name, connection_stage, client_options from system_views.clients");
  if (!rows) co_return err(std::move(rows).error());
  co_return session_rows(*rows, ids);
}

}  // namespace qv::driver::cassandra
