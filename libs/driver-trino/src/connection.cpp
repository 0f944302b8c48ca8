// The Trino connection object: its capabilities and close.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::trino {

Capabilities TrinoConnection::capabilities() const { return kind_capabilities_of(DbKind::Trino); }

boost::asio::awaitable<void> TrinoConnection::close() {
  closed_ = true;
  co_return;
}

}  // namespace qv::driver::trino
