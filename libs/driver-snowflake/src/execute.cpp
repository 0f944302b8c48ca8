// One statement, one request, and the stream of its rows: the reply's inline
// result is read whole, then handed on in chunks of at most 500 rows through
// a four-item channel by a task of its own.
#include "connection.h"
#include "qv/driver/chunks.h"
#include "qv/driver/http/service.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::snowflake {

namespace asio = boost::asio;

namespace {

// One request of a statement and its parsed reply, or the failure.
struct Reply {
  long status = 0;
  Json body;
};

asio::awaitable<Result<Reply, AppError>> send_request(const SnowflakeLogin& login,
                                                      const secrets::SecretText& authorization, std::string path,
                                                      std::optional<std::string> body, bool repeatable) {
  http::Request r;
  r.url = login.base + path;
  r.repeatable = repeatable;
  r.fail_on_status = false;
  r.secret_headers.push_back({"Authorization", authorization});
  r.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (body) r.body = std::move(*body);
  auto response = co_await login.http->send(std::move(r));
  if (!response) co_return err(http_service::failure_of(response.error(), http_service::kStatusNotJudged));
  long status = response->status();
  auto text = co_await response->read_all();
  // A reply that broke off is a connection lost mid-reply, not the
  // service's refusal: the connection's failure, retriable.
  if (!text)
    co_return err(
        AppError::connection(std::string(kResultBrokeOff) + http::strip_url_credentials(text.error().text), true));
  auto reply = parse_json(*text);
  if (!reply) co_return err(AppError::query(std::string(kUnreadable) + reply.error().message));
  co_return Reply{status, std::move(*reply)};
}

}  // namespace

std::optional<std::string> result_path_of(const Json& reply) {
  const Json* code = reply.is_object() ? reply.find("code") : nullptr;
  if (!code || !code->is_string() || (code->as_string() != "333333" && code->as_string() != "333334"))
    return std::nullopt;
  const Json* data = reply.find("data");
  const Json* url = data && data->is_object() ? data->find("getResultUrl") : nullptr;
  // Only a path of the same service: the token goes nowhere else.
  if (!url || !url->is_string()) return std::string();
  const std::string& path = url->as_string();
  if (!path.starts_with("/") || path.starts_with("//") || path.find_first_of("?#\\") != std::string::npos)
    return std::string();
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::string();
  return path;
}

namespace {

// A statement that may not run twice is posted once: a repeat is the
// person's to ask for. The result's address is asked for as often as it
// takes.
asio::awaitable<Result<RowsetReading, AppError>> post_query(std::shared_ptr<const SnowflakeLogin> login,
                                                            std::string statement, rt::CancelSignal cancel,
                                                            bool repeatable) {
  // A control character in the token would split or bend the header: the
  // request is refused before anything is sent.
  auto authorization = token_header(login->token.view());
  if (!authorization) co_return err(AppError::connection(std::string(kBadHeaderValue), false));
  auto reply =
      co_await send_request(*login, *authorization, "/queries/v1/query-request", statement_body(statement), repeatable);
  // A statement still running after the service's wait answers "in
  // progress" with the address of its result, which is asked for until
  // the result comes (the service holds each request a while itself).
  for (;;) {
    if (!reply) co_return err(std::move(reply).error());
    auto path = result_path_of(reply->body);
    if (!path) break;
    if (path->empty()) co_return err(AppError::query(std::string(kNoResultAddress)));
    if (cancel.is_cancelled()) co_return err(AppError::cancelled());
    reply = co_await send_request(*login, *authorization, std::move(*path), std::nullopt, true);
  }
  const Json& body = reply->body;
  const Json* success = body.is_object() ? body.find("success") : nullptr;
  if (success && success->is_bool() && success->as_bool()) co_return read_rowsets(body);
  if (reply->status == 401 || reply->status == 403) co_return err(error_from_reply(reply->status, body));
  co_return err(statement_error(body, statement));
}

}  // namespace

asio::awaitable<Result<RowsetReading, AppError>> post_statement(std::shared_ptr<const SnowflakeLogin> login,
                                                                std::string statement, rt::CancelSignal cancel) {
  return post_query(std::move(login), std::move(statement), std::move(cancel), false);
}

asio::awaitable<Result<RowsetReading, AppError>> read_catalogue(std::shared_ptr<const SnowflakeLogin> login,
                                                                std::string statement) {
  return post_query(std::move(login), std::move(statement), rt::CancelSignal::none(), true);
}

namespace {

struct CloseAtEnd {
  std::shared_ptr<ItemChannel> items;
  ~CloseAtEnd() { items->close(); }
};

asio::awaitable<void> statement_task(std::shared_ptr<const SnowflakeLogin> login, std::shared_ptr<ItemChannel> items,
                                     std::string request_id, std::string statement, rt::CancelSignal cancel,
                                     bool whole) {
  CloseAtEnd at_end{items};
  auto send = [&](StreamItem item) -> asio::awaitable<bool> { co_return (co_await items->send(std::move(item))).ok(); };
  if (cancel.is_cancelled()) {
    (void)co_await send(StreamItem(err(AppError::cancelled())));
    co_return;
  }
  auto reading = co_await post_statement(login, statement, cancel);
  if (!reading) {
    (void)co_await send(StreamItem(err(std::move(reading).error())));
    co_return;
  }
  ChunkBuilder chunk(request_id, column_metas(reading->columns),
                     whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit));
  for (auto& row : reading->rows) {
    for (auto& cell : row) {
      if (cell) chunk.add_owned_cell(std::move(*cell));
      else chunk.add_cell(std::nullopt);
    }
    chunk.end_row();
    if (chunk.full() && !co_await send(StreamItem(ResultItem(chunk.take())))) co_return;
  }
  if (!co_await send(StreamItem(ResultItem(chunk.take())))) co_return;
  (void)co_await send(StreamItem(ResultItem(EndItem{})));
}

}  // namespace

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<const SnowflakeLogin> login,
                                              const StatementRequest& request, std::string statement) {
  auto items = std::make_shared<ItemChannel>(4);
  auto& rt = login->rt;
  rt::spawn(rt, statement_task(std::move(login), items, request.request_id, std::move(statement), request.cancel,
                               request.whole_values));
  return channel_stream(std::move(items));
}

Answer<std::unique_ptr<ResultStream>> SnowflakeConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_statement(login_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

}  // namespace qv::driver::snowflake
