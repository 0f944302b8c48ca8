// The Elasticsearch DriverConnection and the cluster access its operations
// share. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "qv/driver-elasticsearch/elasticsearch.h"
#include "qv/driver/offered.h"

namespace qv::driver::elasticsearch {

// What a successful probe leaves: fixed at open and shared by the connection
// and every request still running on it, so a statement's page task runs on
// after the connection is closed or dropped.
struct ClusterAccess {
  rt::Runtime& rt;
  std::string base;  // "scheme://host:port", no trailing "/"
  std::string user;
  std::string pattern;
  // The password's Basic header travels in the client's zeroing slot.
  std::shared_ptr<http::Client> http;
  bool opensearch = false;
};

// The request to `path` (which begins with "/"); the client adds the Basic
// header when the connection has a password (an empty one too).
http::Request cluster_request(const ClusterAccess& access, std::string path);

// The failure every operation answers once the connection is closed.
AppError closed_error();

// One catalogue read: GET, the checks of a catalogue reply, the parsed value.
boost::asio::awaitable<Result<Json, AppError>> get_catalogue(std::shared_ptr<const ClusterAccess> access,
                                                             std::string path,
                                                             std::vector<std::pair<std::string, std::string>> params);

// The statement road: a stream fed by a page task of its own.
std::unique_ptr<ResultStream> start_sql_pages(std::shared_ptr<const ClusterAccess> access,
                                              const StatementRequest& request, std::string statement);

class ElasticsearchConnection final : public DriverConnection {
 public:
  explicit ElasticsearchConnection(std::shared_ptr<const ClusterAccess> access)
      : DriverConnection(DbKind::Elasticsearch), access_(std::move(access)) {}

  Capabilities capabilities() const override;
  std::optional<ServerVariant> variant() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  Answer<std::vector<IndexFields>> read_index_fields();

  std::shared_ptr<const ClusterAccess> access_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<ElasticsearchConnection>(DbKind::Elasticsearch));

// Opens a connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_elasticsearch(rt::Runtime& rt, const ConnectRequest& request,
                                                             std::optional<Transport> transport);

}  // namespace qv::driver::elasticsearch
