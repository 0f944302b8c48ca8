// The statement road: execute_query answers a stream at once; a page task
// asks the SQL endpoint page by page with the cluster's cursor, gathers
// whole pages into chunks of at least 500 rows (a chunk past the shared
// builder's bound in bytes ends inside a page) and hands them through a
// four-item channel. A cursor left unread (cancelled, or the stream dropped)
// is closed on the cluster so that it does not hold the search context.
// Here too: the endpoints' paths, the request bodies and the reading of a
// page with its columns.

#include "connection.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::elasticsearch {

namespace {

namespace asio = boost::asio;
using Item = StreamItem;

http::Request sql_request(const ClusterAccess& access, std::string_view path, std::string body) {
  http::Request r = cluster_request(access, std::string(path));
  // The Elasticsearch endpoint takes its format as a URL parameter.
  if (!access.opensearch) r.params.emplace_back("format", "json");
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  return r;
}

// Neither a statement nor a cursor's next page goes twice: a statement may
// write, and a cursor the cluster keeps as a scroll moves on with each page
// it hands out, so a page asked for again would be the one after a page
// nobody read.
asio::awaitable<Result<Json, AppError>> post_sql_page(const ClusterAccess& access, std::string body,
                                                      std::string_view statement) {
  auto response = co_await access.http->send(sql_request(access, page_path(access.opensearch), std::move(body)));
  if (!response) co_return err(error_from_http_client(response.error()));
  auto text = co_await response->read_all();
  // A reply that broke off is a connection lost mid-reply, not the
  // server's refusal: the connection's failure, retriable.
  if (!text)
    co_return err(
        AppError::connection(std::string(kPageBrokeOff) + http::strip_url_credentials(text.error().text), true));
  auto value = parse_reply(*text);
  if (!value) co_return err(AppError::query(std::string(kUnreadable) + value.error()));
  if (value->is_object() && value->find("error")) co_return err(error_from_cluster_reply(*value, statement));
  long status = response->status();
  if (status < 200 || status > 299)
    co_return err(AppError::query(std::string(kStatementStatus) + status_words(status)));
  co_return std::move(*value);
}

// Nothing of the answer matters: a cursor the cluster no longer knows is
// gone either way.
asio::awaitable<void> close_sql_cursor(const ClusterAccess& access, const std::optional<std::string>& cursor) {
  if (!cursor) co_return;
  http::Request r = cluster_request(access, std::string(close_path(access.opensearch)));
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = cursor_body(*cursor);
  // A cursor closed twice is closed.
  r.repeatable = true;
  (void)co_await access.http->send(std::move(r));
}

struct CloseAtEnd {
  std::shared_ptr<ItemChannel> items;
  ~CloseAtEnd() { items->close(); }
};

asio::awaitable<bool> deliver(ItemChannel& items, Item item) { co_return (co_await items.send(std::move(item))).ok(); }

asio::awaitable<void> run_sql_pages(std::shared_ptr<const ClusterAccess> access, std::shared_ptr<ItemChannel> items,
                                    std::string request_id, std::string statement, rt::CancelSignal cancel,
                                    bool whole) {
  CloseAtEnd at_end{items};
  if (cancel.is_cancelled()) {
    (void)co_await deliver(*items, Item(err(AppError::cancelled())));
    co_return;
  }
  auto reply = co_await post_sql_page(*access, first_page_body(statement), statement);
  std::optional<ChunkBuilder> builder;
  for (;;) {
    if (!reply) {
      (void)co_await deliver(*items, Item(err(std::move(reply).error())));
      co_return;
    }
    SqlPage page = read_sql_page(*reply, access->opensearch);
    // The result's columns are those of the first page that names any,
    // while no chunk has gone out without them; later pages repeat none.
    if (!builder)
      builder.emplace(request_id, column_metas(page.columns),
                      whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit));
    else if (!page.columns.empty()) builder->name_columns(column_metas(page.columns));
    // Whole pages make a chunk, tested once the page is in, but for one
    // past the builder's bound in bytes, which goes out inside the page.
    for (const auto& row : page.rows) {
      for (const auto& value : row) {
        auto text = cell_text(value);
        if (text) builder->add_owned_cell(std::move(*text));
        else builder->add_cell(std::nullopt);
      }
      builder->end_row();
      if (builder->past_bytes() && !co_await deliver(*items, Item(ResultItem(builder->take())))) {
        co_await close_sql_cursor(*access, page.cursor);
        co_return;
      }
    }
    if (builder->full() && !co_await deliver(*items, Item(ResultItem(builder->take())))) {
      co_await close_sql_cursor(*access, page.cursor);
      co_return;
    }
    if (!page.cursor) break;
    if (cancel.is_cancelled()) {
      co_await close_sql_cursor(*access, page.cursor);
      (void)co_await deliver(*items, Item(err(AppError::cancelled())));
      co_return;
    }
    reply = co_await post_sql_page(*access, cursor_body(*page.cursor), statement);
  }
  // The last chunk goes also without rows: a result without rows still
  // shows its columns.
  if (!co_await deliver(*items, Item(ResultItem(builder->take())))) co_return;
  (void)co_await deliver(*items, Item(ResultItem(EndItem{})));
}

}  // namespace

std::unique_ptr<ResultStream> start_sql_pages(std::shared_ptr<const ClusterAccess> access,
                                              const StatementRequest& request, std::string statement) {
  auto items = std::make_shared<ItemChannel>(kResultChannelDepth);
  auto& rt = access->rt;
  rt::spawn(rt, run_sql_pages(std::move(access), items, request.request_id, std::move(statement), request.cancel,
                              request.whole_values));
  return channel_stream(std::move(items));
}

std::string_view page_path(bool opensearch) { return opensearch ? "/_plugins/_sql" : "/_sql"; }
std::string_view close_path(bool opensearch) { return opensearch ? "/_plugins/_sql/close" : "/_sql/close"; }

std::string first_page_body(std::string_view statement) {
  std::string out = "{\"fetch_size\":" + std::to_string(kFetchSize) + ",\"query\":";
  write_json_string(statement, out);
  out += '}';
  return out;
}

std::string cursor_body(std::string_view cursor) {
  std::string out = "{\"cursor\":";
  write_json_string(cursor, out);
  out += '}';
  return out;
}

SqlPage read_sql_page(const Json& reply, bool opensearch) {
  SqlPage page;
  if (!reply.is_object()) return page;
  if (const Json* cols = reply.find(opensearch ? "schema" : "columns"); cols && cols->is_array()) {
    for (const auto& c : cols->as_array()) {
      SqlColumn col{"", "unknown"};
      if (c.is_object()) {
        const Json* alias = c.find("alias");
        const Json* name = c.find("name");
        if (alias && alias->is_string() && !alias->as_string().empty()) col.name = alias->as_string();
        else if (name && name->is_string()) col.name = name->as_string();
        if (const Json* type = c.find("type"); type && type->is_string()) col.type = type->as_string();
      }
      page.columns.push_back(std::move(col));
    }
  }
  if (const Json* rows = reply.find(opensearch ? "datarows" : "rows"); rows && rows->is_array()) {
    page.rows.reserve(rows->as_array().size());
    for (const auto& r : rows->as_array()) {
      if (r.is_array()) page.rows.push_back(r.as_array());
      else page.rows.push_back(std::vector<Json>{r});
    }
  }
  if (const Json* cursor = reply.find("cursor"); cursor && cursor->is_string() && !cursor->as_string().empty())
    page.cursor = cursor->as_string();
  return page;
}

std::vector<ColumnMeta> column_metas(const std::vector<SqlColumn>& columns) {
  std::vector<ColumnMeta> out;
  for (const auto& c : columns) {
    ColumnMeta m;
    m.name = c.name;
    m.type_name = c.type;
    m.class_ = class_for_type(c.type);
    out.push_back(std::move(m));
  }
  return out;
}

Answer<std::unique_ptr<ResultStream>> ElasticsearchConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_sql_pages(access_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

}  // namespace qv::driver::elasticsearch
