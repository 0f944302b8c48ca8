// The driver object and the operations answered from the connection's own
// flags.
#include "connection.h"

#include "qv/driver-mongo/mongo.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::mongo {

std::shared_ptr<DatabaseDriver> make_mongo_driver(rt::Runtime&) {
  return make_driver(DbKind::Mongo, [](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_mongo(request, std::move(transport));
  });
}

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

Answer<std::vector<OutlineRelation>> MongoConnection::outline(ObjectPath) {
  if (closed()) co_return err(connection_closed());
  co_return std::vector<OutlineRelation>{};
}

Answer<std::vector<std::string>> MongoConnection::own_session_ids() {
  co_return std::vector<std::string>{instance_name_};
}

Answer<BsonPtr> MongoConnection::run_catalogue_command(std::string database, BsonPtr command) {
  auto outcome = co_await run_command(client_, std::move(database), std::move(command));
  if (!outcome) co_return err(AppError::internal(std::string(msg::kMongoDBCommandEndedWithout)));
  if (outcome->error) co_return err(command_error(*outcome));
  co_return std::move(outcome->reply);
}

}  // namespace qv::driver::mongo
