// The operations answered from the connection's own flags, and where the
// client library's log goes.
#include "connection.h"

#include "qv/driver-mongo/mongo.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::mongo {

void route_client_log(std::function<void(int, std::string_view, std::string_view)> sink) {
  set_log_sink(std::move(sink));
}

Capabilities MongoConnection::capabilities() const { return kind_capabilities_of(DbKind::Mongo); }

boost::asio::awaitable<void> MongoConnection::close() {
  closed_.store(true, std::memory_order_relaxed);
  co_return;
}

Answer<TxStatus> MongoConnection::transaction_state() {
  if (closed()) co_return err(connection_closed());
  TxStatus s;
  s.state = standalone_ ? TxState::Idle : TxState::Unknown;
  co_return s;
}

}  // namespace qv::driver::mongo
