// One statement on the working connection: a task of its own sends it,
// reads its one return value and feeds chunks of at most 500 rows through a
// four-item channel; a cancel watcher beside it opens a second connection
// with the same settings and asks the server to cancel this connection's
// statement, which then ends with the server's error 139.
#include "connection.h"
#include "messages.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {

struct CloseAtEnd {
  std::shared_ptr<ItemChannel> items;
  ~CloseAtEnd() { items->close(); }
};

wire::ClientFailure own_failure(std::string_view text) {
  return wire::ClientFailure{wire::FailureKind::Other, std::string(text), {}, {}};
}

// The one return value a statement must answer.
Result<wire::ReturnValue, AppError> only_value(std::vector<wire::ReturnValue> values) {
  if (values.empty()) return err(hana_error(own_failure(msg::kNoReturnValue)));
  if (values.size() > 1) return err(hana_error(own_failure(msg::kSeveralReturnValues)));
  return std::move(values.front());
}

asio::awaitable<void> cancel_watcher(std::shared_ptr<HanaShared> shared, rt::CancelSignal cancel) {
  if (!co_await cancel.wait()) co_return;
  // A connection of its own: the working one is busy with the statement.
  auto side = co_await shared->connector->connect(shared->params);
  if (!side) co_return;
  (void)co_await (*side)->execute("alter system cancel session '" + std::to_string(shared->server_connection_id) + "'");
}

asio::awaitable<void> statement_task(std::shared_ptr<HanaShared> shared, std::shared_ptr<ItemChannel> items,
                                     std::string request_id, std::string statement, rt::CancelSignal cancel,
                                     bool whole) {
  CloseAtEnd at_end{items};
  rt::CancelSignal stop_watcher;
  rt::spawn(shared->rt, cancel_watcher(shared, cancel), stop_watcher);
  struct StopAtEnd {
    rt::CancelSignal stop;
    ~StopAtEnd() { stop.cancel(); }
  } stop_at_end{stop_watcher};

  std::optional<std::size_t> limit = whole ? std::nullopt : std::optional<std::size_t>(kDisplayLimit);
  auto send = [&](StreamItem item) -> asio::awaitable<bool> { co_return (co_await items->send(std::move(item))).ok(); };
  auto fail = [&](AppError e) -> asio::awaitable<void> {
    stop_watcher.cancel();
    (void)co_await send(StreamItem(err(std::move(e))));
  };
  if (cancel.is_cancelled()) co_return co_await fail(AppError::cancelled());

  auto answer = co_await shared->client->execute(statement);
  if (!answer) co_return co_await fail(hana_error(answer.error()));
  auto value = only_value(std::move(*answer));
  if (!value) co_return co_await fail(std::move(value).error());

  std::optional<std::uint64_t> affected;
  std::optional<ChunkBuilder> chunk;
  if (auto* rs = std::get_if<std::shared_ptr<wire::ResultSet>>(&*value)) {
    chunk.emplace(request_id, describe_columns((*rs)->fields()), limit);
    for (;;) {
      auto row = co_await (*rs)->next_row();
      if (!row) co_return co_await fail(hana_error(row.error()));
      if (!*row) break;
      for (auto& v : **row) {
        auto cell = co_await hana_cell(*shared->client, std::move(v));
        if (cell) chunk->add_owned_cell(std::move(*cell));
        else chunk->add_cell(std::nullopt);
      }
      chunk->end_row();
      // A reader that went away ends the task here; the result set is
      // dropped with it and closed on the server.
      if (chunk->full() && !co_await send(StreamItem(ResultItem(chunk->take())))) co_return;
    }
  } else if (auto* counts = std::get_if<wire::AffectedCounts>(&*value)) {
    std::uint64_t sum = 0;
    for (auto n : counts->counts)
      if (n > 0) sum += static_cast<std::uint64_t>(n);
    affected = sum;
  }
  stop_watcher.cancel();
  if (!chunk) chunk.emplace(request_id, std::vector<ColumnMeta>{}, limit);
  if (!co_await send(StreamItem(ResultItem(chunk->take())))) co_return;
  (void)co_await send(StreamItem(ResultItem(EndItem{affected})));
}

}  // namespace

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<HanaShared> shared, const StatementRequest& request,
                                              std::string statement) {
  auto items = std::make_shared<ItemChannel>(4);
  auto& rt = shared->rt;
  rt::spawn(rt, statement_task(std::move(shared), items, request.request_id, std::move(statement), request.cancel,
                               request.whole_values));
  return channel_stream(std::move(items));
}

asio::awaitable<Result<std::vector<CellRow>, AppError>> query_rows(std::shared_ptr<HanaShared> shared,
                                                                   std::string statement) {
  auto answer = co_await shared->client->execute(std::move(statement));
  if (!answer) co_return err(hana_error(answer.error()));
  auto value = only_value(std::move(*answer));
  if (!value) co_return err(std::move(value).error());
  auto* rs = std::get_if<std::shared_ptr<wire::ResultSet>>(&*value);
  if (!rs) co_return err(hana_error(own_failure(msg::kNotAResultSet)));
  std::vector<CellRow> rows;
  for (;;) {
    auto row = co_await (*rs)->next_row();
    if (!row) co_return err(hana_error(row.error()));
    if (!*row) break;
    CellRow cells;
    cells.reserve((*row)->size());
    for (auto& v : **row) cells.push_back(co_await hana_cell(*shared->client, std::move(v)));
    rows.push_back(std::move(cells));
  }
  co_return rows;
}

Answer<std::unique_ptr<ResultStream>> HanaConnection::execute_query(const StatementRequest& request) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return error_stream(AppError::internal(std::string(msg::kNodeByPath)));
  co_return start_statement(std::move(shared), request, sql->text);
}

}  // namespace qv::driver::hana
