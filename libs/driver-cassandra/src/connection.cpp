// The Cassandra connection itself: the guard, close, and the answers that
// need no request.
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

Answer<std::optional<PlanEstimate>> CassandraConnection::estimate(std::string) {
  if (closed_) co_return err(connection_closed());
  co_return std::optional<PlanEstimate>();
}

Answer<TxStatus> CassandraConnection::transaction_state() {
  if (closed_) co_return err(connection_closed());
  co_return TxStatus{TxState::Idle, std::nullopt};
}

}  // namespace qv::driver::cassandra
