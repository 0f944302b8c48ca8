// One statement: posted once, then its chain of pages followed by their
// "nextUri" until a page names none. A task of its own feeds the rows to
// the reader through a four-item channel; chunks are cut at the first page
// boundary at or past 500 rows.
#include "connection.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::trino {

namespace asio = boost::asio;

asio::awaitable<Result<Json, AppError>> fetch_page(http::Response response) {
  auto body = co_await response.read_all();
  // A page that broke off is a connection lost mid-reply, not the
  // coordinator's refusal: the connection's failure, retriable.
  if (!body)
    co_return err(
        AppError::connection(std::string(kPageBrokeOff) + http::strip_url_credentials(body.error().text), true));
  auto page = parse_page(*body);
  if (!page) co_return err(AppError::query(std::string(kUnreadablePage) + page.error().message));
  co_return std::move(*page);
}

namespace {

struct CloseAtEnd {
  std::shared_ptr<ItemChannel> items;
  ~CloseAtEnd() { items->close(); }
};

http::Request page_request(const TrinoClient& client, std::string url, const char* method) {
  http::Request r;
  r.url = std::move(url);
  r.headers = client.headers;
  if (method) r.method = method;
  return r;
}

asio::awaitable<void> statement_task(std::shared_ptr<const TrinoClient> client, std::shared_ptr<ItemChannel> items,
                                     std::string request_id, std::string statement, rt::CancelSignal cancel,
                                     bool whole) {
  CloseAtEnd at_end{items};
  auto send = [&](StreamItem item) -> asio::awaitable<bool> { co_return (co_await items->send(std::move(item))).ok(); };
  auto fail = [&](AppError e) -> asio::awaitable<void> { (void)co_await send(StreamItem(err(std::move(e)))); };
  if (cancel.is_cancelled()) co_return co_await fail(AppError::cancelled());

  std::optional<std::size_t> limit = whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit);
  // Made when the first columns (or, without any, the first rows) arrive:
  // only the first chunk carries the column descriptions.
  std::optional<ChunkBuilder> chunk;
  std::optional<std::uint64_t> affected;

  http::Request post = page_request(*client, client->base_address + "/v1/statement", nullptr);
  post.body = statement;
  auto response = co_await client->http->send(std::move(post));
  for (;;) {
    if (!response) co_return co_await fail(http_failure(response.error()));
    auto document = co_await fetch_page(std::move(*response));
    if (!document) co_return co_await fail(std::move(document).error());
    StatementPage page = decode_statement_page(*document);
    if (page.error) co_return co_await fail(page_error(*page.error, statement));

    if (!chunk && (!page.columns.empty() || !page.data.empty()))
      chunk.emplace(request_id, column_metas(page.columns), limit);
    // Chunks end at a page's end, but for one past the builder's bound in
    // bytes, which goes out inside the page.
    for (auto& row : page.data) {
      for (const Json& value : row) {
        auto cell = trino_cell(value);
        if (cell) chunk->add_owned_cell(std::move(*cell));
        else chunk->add_cell(std::nullopt);
      }
      chunk->end_row();
      if (chunk->past_bytes() && !co_await send(StreamItem(ResultItem(chunk->take())))) co_return;
    }
    if (!affected) affected = page.update_count;
    if (chunk && chunk->full() && !co_await send(StreamItem(ResultItem(chunk->take())))) co_return;

    if (!page.next_uri) break;
    // A page pointing elsewhere would carry the credentials to a host the
    // person never named: nothing is sent there, not even a cancel.
    if (!same_origin(client->base_address, *page.next_uri))
      co_return co_await fail(AppError::query(std::string(kElsewhere)));
    if (cancel.is_cancelled()) {
      http::Request end = page_request(*client, *page.next_uri, "DELETE");
      // Ending a query that has ended already does nothing.
      end.repeatable = true;
      (void)co_await client->http->send(std::move(end));
      co_return co_await fail(AppError::cancelled());
    }
    response = co_await client->http->send(page_request(*client, *page.next_uri, nullptr));
  }
  if (!chunk) chunk.emplace(request_id, std::vector<ColumnMeta>{}, limit);
  if (!co_await send(StreamItem(ResultItem(chunk->take())))) co_return;
  (void)co_await send(StreamItem(ResultItem(EndItem{affected})));
}

}  // namespace

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<const TrinoClient> client,
                                              const StatementRequest& request, std::string statement) {
  auto items = std::make_shared<ItemChannel>(4);
  auto& rt = client->rt;
  rt::spawn(rt, statement_task(std::move(client), items, request.request_id, std::move(statement), request.cancel,
                               request.whole_values));
  return channel_stream(std::move(items));
}

Answer<std::unique_ptr<ResultStream>> TrinoConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_statement(client_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

}  // namespace qv::driver::trino
