// The driver's thin layer over the HTTP client: a statement's whole answer,
// with the server's exception found wherever the server put it.
#include "connection.h"

namespace qv::driver::clickhouse {

boost::asio::awaitable<http::HttpResult<std::string>> fetch_body(std::shared_ptr<ChClient> client,
                                                                 std::string_view format, std::string statement,
                                                                 Params params) {
  auto req = statement_request(client->setup, format, std::move(statement), params, std::nullopt);
  co_return co_await client->http->fetch(std::move(req));
}

Answer<std::vector<CatalogRow>> fetch_catalog_rows(std::shared_ptr<ChClient> client, std::string_view statement,
                                                   Params params, std::size_t width) {
  auto body = co_await fetch_body(client, "JSONCompactEachRow", std::string(statement), std::move(params));
  if (!body) co_return err(classify_clickhouse_error(body.error()));
  co_return catalog_rows(*body, width);
}

}  // namespace qv::driver::clickhouse
