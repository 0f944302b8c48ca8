// The operations of an Elasticsearch connection: statements, the tree,
// search and snapshots.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::elasticsearch {

namespace {
AppError closed_error() { return AppError::connection(std::string(kClosed), false); }
}  // namespace

boost::asio::awaitable<Result<Json, AppError>> get_catalogue(std::shared_ptr<const ClusterAccess> access,
                                                             std::string path,
                                                             std::vector<std::pair<std::string, std::string>> params) {
  http::Request r = cluster_request(*access, std::move(path));
  r.params = std::move(params);
  auto response = co_await access->http->send(std::move(r));
  if (!response) co_return err(error_from_http_client(response.error()));
  auto text = co_await response->read_all();
  if (!text)
    co_return err(AppError::query(std::string(kCatalogueBrokeOff) + http::strip_url_credentials(text.error().text)));
  auto value = parse_reply(*text);
  if (!value) co_return err(AppError::query(std::string(kUnreadable) + value.error()));
  if (value->is_object() && value->find("error")) co_return err(error_from_cluster_reply(*value, ""));
  long status = response->status();
  if (status < 200 || status > 299)
    co_return err(AppError::query(std::string(kCatalogueStatus) + status_words(status)));
  co_return std::move(*value);
}

Capabilities ElasticsearchConnection::capabilities() const { return kind_capabilities_of(DbKind::Elasticsearch); }

std::optional<ServerVariant> ElasticsearchConnection::variant() const {
  return access_->opensearch ? ServerVariant::OpenSearch : ServerVariant::Elasticsearch;
}

boost::asio::awaitable<void> ElasticsearchConnection::close() {
  closed_ = true;
  co_return;
}

Answer<std::unique_ptr<ResultStream>> ElasticsearchConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_sql_pages(access_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

Answer<std::vector<TreeNode>> ElasticsearchConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  const auto& p = node.value;
  if (p.empty()) {
    auto listing = co_await get_catalogue(access_, listing_path(access_->pattern),
                                          {{"format", "json"}, {"h", "index,docs.count,store.size,status"}});
    if (!listing) co_return err(std::move(listing).error());
    co_return index_nodes(*listing, access_->opensearch);
  }
  if (p.size() == 1) {
    auto mapping = co_await get_catalogue(access_, mapping_path(p[0]), {});
    if (!mapping) co_return err(std::move(mapping).error());
    co_return field_nodes(p[0], *mapping);
  }
  co_return std::vector<TreeNode>{};
}

Answer<std::vector<IndexFields>> ElasticsearchConnection::read_index_fields() {
  auto mapping = co_await get_catalogue(access_, mapping_path(access_->pattern), {});
  if (!mapping) co_return err(std::move(mapping).error());
  co_return index_fields(*mapping);
}

Answer<std::vector<TreeNode>> ElasticsearchConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  auto indices = co_await read_index_fields();
  if (!indices) co_return err(std::move(indices).error());
  co_return search_nodes(*indices, needle, limit, access_->opensearch);
}

Answer<SchemaSnapshot> ElasticsearchConnection::snapshot(ObjectPath) {
  if (closed_) co_return err(closed_error());
  auto indices = co_await read_index_fields();
  if (!indices) co_return err(std::move(indices).error());
  co_return snapshot_of(access_->pattern, *indices);
}

}  // namespace qv::driver::elasticsearch
