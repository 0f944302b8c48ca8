// The operations of a Trino connection: statements, the tree and search.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::trino {

namespace asio = boost::asio;

namespace {

AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

// A catalogue statement read to its end, every row held in memory.
asio::awaitable<Result<std::vector<JsonRow>, AppError>> run_catalog_statement(std::shared_ptr<const TrinoClient> client,
                                                                              std::string statement) {
  std::vector<JsonRow> rows;
  http::Request post;
  post.url = client->base_address + "/v1/statement";
  post.headers = client->headers;
  post.body = statement;
  auto response = co_await client->http->send(std::move(post));
  for (;;) {
    if (!response) co_return err(http_failure(response.error()));
    auto document = co_await fetch_page(std::move(*response));
    if (!document) co_return err(std::move(document).error());
    StatementPage page = decode_statement_page(*document);
    if (page.error) co_return err(page_error(*page.error, statement));
    for (auto& row : page.data) rows.push_back(std::move(row));
    if (!page.next_uri) co_return rows;
    if (!same_origin(client->base_address, *page.next_uri)) co_return err(AppError::query(std::string(kElsewhere)));
    http::Request get;
    get.url = *page.next_uri;
    get.headers = client->headers;
    response = co_await client->http->send(std::move(get));
  }
}

}  // namespace

Capabilities TrinoConnection::capabilities() const { return kind_capabilities_of(DbKind::Trino); }

asio::awaitable<void> TrinoConnection::close() {
  closed_ = true;
  co_return;
}

Answer<std::unique_ptr<ResultStream>> TrinoConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_statement(client_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

Answer<std::vector<TreeNode>> TrinoConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  auto statement = children_statement(node);
  if (!statement) co_return std::vector<TreeNode>{};
  auto rows = co_await run_catalog_statement(client_, std::move(*statement));
  if (!rows) co_return err(std::move(rows).error());
  co_return nodes_of(node, *rows);
}

Answer<std::vector<TreeNode>> TrinoConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  auto rows = co_await run_catalog_statement(client_, std::string(kRelationList));
  if (!rows) co_return err(std::move(rows).error());
  co_return search_hits(needle, limit, *rows);
}

}  // namespace qv::driver::trino
