// The operations of a ClickHouse connection that the record answers itself:
// its capabilities and closing.
#include "connection.h"
#include "qv/driver/capabilities.h"

namespace qv::driver::clickhouse {

AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

Capabilities ClickhouseConnection::capabilities() const { return kind_capabilities_of(DbKind::Clickhouse); }

boost::asio::awaitable<void> ClickhouseConnection::close() {
  closed_ = true;
  co_return;
}

}  // namespace qv::driver::clickhouse
