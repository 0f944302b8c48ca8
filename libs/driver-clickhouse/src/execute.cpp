// The statement road: execute_query answers a stream at once; a reader task
// sends the statement under its own query id, turns the body into chunks as
// it arrives and hands them through a four-item channel, and a watcher task
// kills the query on the server when the request is cancelled.
#include "connection.h"
#include "qv/runtime/channel.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::clickhouse {

namespace {

namespace asio = boost::asio;
using Item = Result<ResultItem, AppError>;
using Items = rt::Channel<Item>;

class ChannelStream final : public ResultStream {
 public:
  explicit ChannelStream(std::shared_ptr<Items> items) : items_(std::move(items)) {}
  // The reader learns of a dropped stream at its next send.
  ~ChannelStream() override { items_->close(); }

  asio::awaitable<std::optional<Item>> next() override {
    if (ended_) co_return std::nullopt;
    auto got = co_await items_->recv();
    if (!got) {
      ended_ = true;
      co_return std::nullopt;
    }
    if (!*got || std::holds_alternative<EndItem>(**got)) ended_ = true;
    co_return std::optional<Item>(std::move(*got));
  }

 private:
  std::shared_ptr<Items> items_;
  bool ended_ = false;
};

asio::awaitable<void> cancel_watcher(std::shared_ptr<ChClient> client, std::string query_id, rt::CancelSignal cancel) {
  bool raised = co_await cancel.wait();
  if (!raised) co_return;
  // The answer does not matter: with "sync" it comes once the query has
  // stopped, and the statement's own body reports how it ended.
  (void)co_await fetch_body(client, "TabSeparated", kill_statement(query_id));
}

struct CloseAtEnd {
  std::shared_ptr<Items> items;
  rt::CancelSignal stop_watcher;
  ~CloseAtEnd() {
    stop_watcher.cancel();
    items->close();
  }
};

asio::awaitable<void> statement_reader(std::shared_ptr<ChClient> client, std::shared_ptr<Items> items,
                                       std::string request_id, std::string text, rt::CancelSignal cancel,
                                       bool whole) {
  CloseAtEnd at_end{items, rt::CancelSignal()};
  if (cancel.is_cancelled()) {
    (void)co_await items->send(Item(err(AppError::cancelled())));
    co_return;
  }
  std::string query_id = "quorvantel-" + request_id;
  auto req = statement_request(client->setup, "JSONCompactEachRowWithNamesAndTypes", std::move(text), {}, query_id);
  // Watching starts before the request goes, since a server sends no head
  // until its first rows are ready.
  rt::spawn(client->rt, cancel_watcher(client, query_id, cancel), at_end.stop_watcher);

  auto response = co_await client->http->send(std::move(req));
  if (!response) {
    (void)co_await items->send(Item(err(classify_clickhouse_error(response.error()))));
    co_return;
  }
  ChunkReader reader(request_id, whole, response->header("X-ClickHouse-Exception-Tag"));
  for (;;) {
    auto piece = co_await response->next();
    if (!piece) {
      (void)co_await items->send(Item(err(classify_clickhouse_error(piece.error()))));
      co_return;
    }
    if (!*piece) break;
    auto fed = reader.feed(**piece);
    if (auto* chunk = std::get_if<ChunkItem>(&fed)) {
      if (!co_await items->send(Item(ResultItem(std::move(*chunk))))) co_return;
    } else if (auto* failure = std::get_if<ReadFailure>(&fed)) {
      (void)co_await items->send(Item(err(std::move(failure->error))));
      co_return;
    }
  }
  // The body has ended: a cancel from now on has nothing to kill.
  at_end.stop_watcher.cancel();
  auto finished = reader.finish();
  if (auto* failure = std::get_if<ReadFailure>(&finished)) {
    (void)co_await items->send(Item(err(std::move(failure->error))));
    co_return;
  }
  for (auto& item : std::get<std::vector<ResultItem>>(finished))
    if (!co_await items->send(Item(std::move(item)))) co_return;
}

class OneErrorStream final : public ResultStream {
 public:
  explicit OneErrorStream(AppError e) : e_(std::move(e)) {}
  asio::awaitable<std::optional<Item>> next() override {
    if (!e_) co_return std::nullopt;
    AppError e = std::move(*e_);
    e_.reset();
    co_return std::optional<Item>(Item(err(std::move(e))));
  }

 private:
  std::optional<AppError> e_;
};

}  // namespace

std::unique_ptr<ResultStream> failed_stream(AppError e) { return std::make_unique<OneErrorStream>(std::move(e)); }

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<ChClient> client, const StatementRequest& request,
                                              std::string text) {
  auto items = std::make_shared<Items>(4);
  auto& rt = client->rt;
  rt::spawn(rt, statement_reader(client, items, request.request_id, std::move(text), request.cancel,
                                 request.whole_values));
  return std::make_unique<ChannelStream>(std::move(items));
}

}  // namespace qv::driver::clickhouse
