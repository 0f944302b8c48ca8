// The operations of an Elasticsearch connection that the record answers
// itself: its capabilities, the product it found, and closing.
#include "connection.h"

#include "qv/driver/capabilities.h"

namespace qv::driver::elasticsearch {

AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

Capabilities ElasticsearchConnection::capabilities() const { return kind_capabilities_of(DbKind::Elasticsearch); }

std::optional<ServerVariant> ElasticsearchConnection::variant() const {
  return access_->opensearch ? ServerVariant::OpenSearch : ServerVariant::Elasticsearch;
}

boost::asio::awaitable<void> ElasticsearchConnection::close() {
  closed_ = true;
  co_return;
}

}  // namespace qv::driver::elasticsearch
