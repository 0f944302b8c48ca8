// The statement road: execute_query answers a stream at once; a reader task
// sends the statement under its own query id, turns the body into chunks as
// it arrives and hands them through a four-item channel, and a watcher task
// kills the query on the server when the request is cancelled.
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::clickhouse {

namespace {

namespace asio = boost::asio;
using Item = StreamItem;
using Items = ItemChannel;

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
                                       std::string request_id, std::string text, rt::CancelSignal cancel, bool whole) {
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
    // Once the person has cancelled, what is left of the body is dropped. The
    // reader keeps reading until the watcher's kill breaks the body off, so
    // that the kill is never abandoned on its way and the query does not run
    // on on the server.
    if (cancel.is_cancelled()) continue;
    auto fed = reader.feed(**piece);
    if (auto* chunk = std::get_if<ChunkItem>(&fed)) {
      if (!co_await items->send(Item(ResultItem(std::move(*chunk))))) co_return;
      // The pump goes first: it writes the chunk out while its cells are
      // still in this core's cache, and gives their storage back for the
      // next chunk to be read into.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    } else if (auto* failure = std::get_if<ReadFailure>(&fed)) {
      (void)co_await items->send(Item(err(std::move(failure->error))));
      co_return;
    }
  }
  // The body has ended: a cancel from now on has nothing to kill.
  at_end.stop_watcher.cancel();
  // A kill that missed (the query had not started, or the server finished it
  // first) lets the body run to its end; a cancelled statement still ends
  // Cancelled rather than as a success.
  if (cancel.is_cancelled()) {
    (void)co_await items->send(Item(err(AppError::cancelled())));
    co_return;
  }
  auto finished = reader.finish();
  if (auto* failure = std::get_if<ReadFailure>(&finished)) {
    (void)co_await items->send(Item(err(std::move(failure->error))));
    co_return;
  }
  for (auto& item : std::get<std::vector<ResultItem>>(finished))
    if (!co_await items->send(Item(std::move(item)))) co_return;
}

}  // namespace

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<ChClient> client, const StatementRequest& request,
                                              std::string text, const asio::any_io_executor& caller) {
  auto items = std::make_shared<Items>(4);
  // The reader runs on a strand over its caller's (the pump's): the pump
  // reads each chunk's cells right after the reader wrote them, and on one
  // thread they are still in its cache; on two, every cell crossed between
  // cores twice a chunk.
  rt::spawn_over(caller, statement_reader(client, items, request.request_id, std::move(text), request.cancel,
                                          request.whole_values));
  return channel_stream(std::move(items));
}

std::string kill_statement(std::string_view query_id) {
  // A ClickHouse string literal reads backslash escapes, so a backslash is
  // doubled with the quotes: otherwise one could end the literal early.
  std::string quoted;
  for (char c : query_id) {
    if (c == '\'' || c == '\\') quoted.push_back(c);
    quoted.push_back(c);
  }
  return "kill query where query_id = '" + quoted + "' sync";
}

Answer<std::unique_ptr<ResultStream>> ClickhouseConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  // The client binds nothing by position, so the text travels exactly as
  // written, question marks included.
  co_return start_statement(client_, request, std::get<StatementSource::Sql>(request.source.value).text,
                            co_await boost::asio::this_coro::executor);
}

}  // namespace qv::driver::clickhouse
