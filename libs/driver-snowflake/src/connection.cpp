// The Snowflake connection object: its capabilities and close.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::snowflake {

Capabilities SnowflakeConnection::capabilities() const { return kind_capabilities_of(DbKind::Snowflake); }

boost::asio::awaitable<void> SnowflakeConnection::close() {
  closed_ = true;
  co_return;
}

}  // namespace qv::driver::snowflake
