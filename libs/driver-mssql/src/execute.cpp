// The statement road. execute_query takes the connection's lock and hands it
// to a reader task of its own, which sends the statement, streams the first
// result set in chunks of 500 through a four-item channel, and answers a
// cancel with the Attention signal. An interrupted TDS answer can leave the
// connection out of step with the server, so after a cancel the reader
// trusts the connection only once the Attention was acknowledged and a probe
// statement came back intact; otherwise it closes the connection.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "connection.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/reply.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::mssql {

namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

std::atomic<std::uint64_t> g_step_counter{0};

using FirstAnswer = Result<void, AppError>;

// How the reading part of a statement ended.
enum class ReadEnd { Finished, Cancelled, ReaderGone };

struct Statement {
  Setup setup;
  std::shared_ptr<Link> link;
  rt::AsyncMutex::Guard guard;
  std::shared_ptr<ItemChannel> items;
  std::string request_id;
  std::string text;
  rt::CancelSignal cancel;
  std::optional<std::size_t> cell_limit;
  std::optional<rt::ReplySender<FirstAnswer>> first;
  // Set once the reader has reached the end of the results: a cancel from
  // then on changes nothing.
  bool finishing = false;

  // Answers the waiting caller once; false when nobody waits any more.
  bool answer(FirstAnswer a) {
    if (!first) return false;
    bool taken = first->send(std::move(a));
    first.reset();
    return taken;
  }
};

// Adds one row of values to the chunk. Texts of a row that is the caller's
// to give up (`owned`) are handed on without a copy; those of a row kept for
// the next are copied into the cells' storage. Other values are written
// straight into the cell's storage, binary ones through a scratch text.
void add_row(ChunkBuilder& chunk, std::vector<tds::ColumnValue>& cells, const std::vector<bool>& binary,
             std::string& scratch, bool owned) {
  constexpr std::size_t kString = static_cast<std::size_t>(tds::ValueKind::String) + 1;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto& value = cells[i];
    if (value.kind == tds::ValueKind::String && !value.is_null()) {
      auto& text = std::get<kString>(value.payload);
      if (owned) chunk.add_owned_cell(std::move(text));
      else chunk.add_cell(std::string_view(text));
      continue;
    }
    if (i >= binary.size() || !binary[i]) {
      std::string& text = chunk.text_cell();
      chunk.end_text_cell(append_cell_text(value, text));
      continue;
    }
    // A binary value's hex text reports the binary length when it is cut.
    scratch.clear();
    if (!append_cell_text(value, scratch)) {
      chunk.add_cell(std::nullopt);
      continue;
    }
    std::uint64_t full = std::min<std::uint64_t>(scratch.size(), std::numeric_limits<std::uint32_t>::max()) / 2;
    chunk.add_owned_cell(std::string(scratch), full);
  }
  chunk.end_row();
}

// A row is left where it lies once the chunk is full: the chunk's bound in
// bytes may come before its room in rows is used up.
bool take_view_row(void* chunk, const std::vector<tds::CellView>& cells) {
  auto& builder = *static_cast<ChunkBuilder*>(chunk);
  return !builder.full() && add_view_row(builder, cells);
}

// The reading part: the batch, then the first result set. Runs as a child
// task whose current wait a cancel aborts.
asio::awaitable<ReadEnd> read_statement(std::shared_ptr<Statement> st) {
  tds::TdsClient& client = *st->link->client;
  auto sent = co_await client.send_sql_batch(st->text);
  if (st->cancel.is_cancelled()) {
    st->answer(FirstAnswer{});
    co_return ReadEnd::Cancelled;
  }
  if (!sent) {
    st->answer(err(map_tds_error(sent.error())));
    co_return ReadEnd::Finished;
  }
  if (!st->answer(FirstAnswer{})) co_return ReadEnd::ReaderGone;

  std::optional<ChunkBuilder> chunk;
  std::vector<bool> binary;
  std::string scratch;
  // One row of values kept for the rows decoded in place: their texts are
  // refilled, never made afresh.
  std::vector<tds::ColumnValue> cells;
  // The cells of a row viewed where it lies, for the columns whose texts
  // are written from the received bytes with no typed value between.
  std::vector<tds::CellView> views;
  tds::ResultStream& stream = *sent;
  for (;;) {
    // The rows already received are read in place without a suspension:
    // viewed where they lie when every column allows it, else decoded into
    // the kept row; anything else (a header, the end, an error, bytes still
    // to come) goes through next().
    // Rows viewed in place are taken as many at a time as the chunk has
    // room for, consumed together.
    const std::size_t viewed = chunk ? stream.take_viewed_rows(views, chunk->room(), take_view_row, &*chunk) : 0;
    if (viewed != 0) {
      if (st->cancel.is_cancelled()) co_return ReadEnd::Cancelled;
    } else if (chunk && stream.next_row_into(cells)) {
      if (st->cancel.is_cancelled()) co_return ReadEnd::Cancelled;
      add_row(*chunk, cells, binary, scratch, false);
    } else {
      auto item = co_await stream.next();
      if (st->cancel.is_cancelled()) co_return ReadEnd::Cancelled;
      if (!item) {
        st->finishing = true;
        if (chunk) chunk->discard();
        (void)co_await st->items->send(StreamItem(err(map_tds_error(item.error()))));
        co_return ReadEnd::Finished;
      }
      if (!*item) break;
      if (auto* header = std::get_if<tds::ResultSetHeader>(&**item)) {
        // A second result set ends the reading: only the first is shown.
        if (chunk) break;
        auto metas = column_metas(header->columns);
        binary.clear();
        for (const auto& m : metas) binary.push_back(m.class_ == ValueClass::Binary);
        chunk.emplace(st->request_id, std::move(metas), st->cell_limit);
        continue;
      }
      auto& row = std::get<tds::ResultRow>(**item);
      if (!chunk) chunk.emplace(st->request_id, std::vector<ColumnMeta>{}, st->cell_limit);
      add_row(*chunk, row.cells, binary, scratch, true);
    }
    if (chunk->full()) {
      auto put = co_await st->items->send(StreamItem(ResultItem(chunk->take())));
      if (st->cancel.is_cancelled()) co_return ReadEnd::Cancelled;
      if (!put) co_return ReadEnd::ReaderGone;
      // The pump goes first: it writes the chunk out while its cells are
      // still in this core's cache, and gives their storage back for the
      // next. Reading on until the channel is full kept five chunks' cells
      // in flight, which no longer fit.
      co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
  }
  st->finishing = true;
  if (!chunk) chunk.emplace(st->request_id, std::vector<ColumnMeta>{}, st->cell_limit);
  if (chunk->due_at_end()) (void)co_await st->items->send(StreamItem(ResultItem(chunk->take())));
  (void)co_await st->items->send(StreamItem(ResultItem(EndItem{})));
  co_return ReadEnd::Finished;
}

// Whether the connection answers a fresh probe exactly as sent.
asio::awaitable<bool> probe_in_step(tds::TdsClient& client) {
  std::string marker = std::string(kStepMarker) + std::to_string(next_step_marker());
  auto sent = co_await client.send_sql_batch("select '" + marker + "'");
  if (!sent) co_return false;
  auto rows = co_await sent->first_result_set();
  if (!rows || rows->size() != 1) co_return false;
  const auto& row = rows->front();
  if (row.cells.size() != 1 || !row.columns || row.columns->size() != 1) co_return false;
  auto text = tds::value_as_text(row.cells[0]);
  co_return text&&* text&&** text == marker;
}

// After a cancel: Attention, its acknowledgement and the probe, each within
// its wait; the connection is closed when either cannot be shown.
asio::awaitable<void> recover(std::shared_ptr<Statement> st) {
  rt::Clock& clock = st->setup.clock();
  tds::TdsClient& client = *st->link->client;
  bool in_step = false;
  {
    auto acked = co_await (client.cancel() || clock.sleep_for(st->setup.options.attention_wait));
    bool ok = acked.index() == 0 && std::get<0>(acked).ok();
    if (ok) {
      auto probed = co_await (probe_in_step(client) || clock.sleep_for(st->setup.options.probe_wait));
      in_step = probed.index() == 0 && std::get<0>(probed);
    }
  }
  if (in_step) {
    (void)co_await st->items->send(StreamItem(err(AppError::cancelled())));
    co_return;
  }
  st->link->client.reset();
  st->link->closed.store(true);
  (void)co_await st->items->send(StreamItem(err(AppError::connection(std::string(kOutOfStep), true))));
}

asio::awaitable<void> statement_reader(std::shared_ptr<Statement> st) {
  if (!st->link->client) {
    st->answer(err(connection_closed()));
    st->items->close();
    co_return;
  }
  if (st->cancel.is_cancelled()) {
    st->answer(FirstAnswer{});
    (void)co_await st->items->send(StreamItem(err(AppError::cancelled())));
    st->items->close();
    co_return;
  }
  // A cancel aborts whatever the reading part waits on at that moment; the
  // abort is posted to this task's own executor so that it never runs beside
  // the reading part.
  auto exec = co_await asio::this_coro::executor;
  auto abort = std::make_shared<asio::cancellation_signal>();
  auto registration = st->cancel.on_cancel([exec, abort, weak = std::weak_ptr<Statement>(st)] {
    asio::post(exec, [abort, weak] {
      auto s = weak.lock();
      if (s && !s->finishing) abort->emit(asio::cancellation_type::terminal);
    });
  });
  ReadEnd end = ReadEnd::Cancelled;
  try {
    end = co_await asio::co_spawn(exec, read_statement(st),
                                  asio::bind_cancellation_slot(abort->slot(), asio::use_awaitable));
  } catch (...) {
    end = ReadEnd::Cancelled;
  }
  registration.reset();
  if (end == ReadEnd::Cancelled && st->cancel.is_cancelled() && !st->finishing) {
    st->answer(FirstAnswer{});
    co_await recover(st);
  } else if (end == ReadEnd::Cancelled) {
    // Aborted without a cancel: nothing this reader can still vouch for.
    st->answer(err(AppError::internal(std::string(kReaderStopped))));
  }
  st->items->close();
}

}  // namespace

std::uint64_t next_step_marker() { return g_step_counter.fetch_add(1); }

Answer<std::unique_ptr<ResultStream>> start_statement(const Setup& setup, std::shared_ptr<Link> link,
                                                      const StatementRequest& request) {
  if (link->closed.load()) co_return err(connection_closed());
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return err(AppError::internal(std::string(kNodeByPath)));
  auto guard = co_await link->lock.lock();
  if (!guard) co_return err(connection_closed());

  auto items = std::make_shared<ItemChannel>(4);
  auto [sender, receiver] = rt::make_reply<FirstAnswer>();
  auto st = std::make_shared<Statement>(
      Statement{setup, link, std::move(*guard), items, request.request_id, sql->text, request.cancel,
                request.whole_values ? std::nullopt : std::optional<std::size_t>(kDisplayLimit), std::move(sender)});
  // The reader runs on a strand over the caller's: the caller (the pump)
  // reads each chunk's cells right after the reader wrote them, and on the
  // same thread they are still in its cache; on two threads every cell's
  // storage crossed between cores twice a chunk, which cost more than
  // running side by side gained.
  rt::spawn_over(co_await boost::asio::this_coro::executor, statement_reader(std::move(st)));

  auto first = co_await receiver.receive();
  if (!first) co_return err(AppError::internal(std::string(kReaderStopped)));
  if (!*first) {
    items->close();
    co_return err(std::move(first->error()));
  }
  co_return channel_stream(std::move(items));
}

}  // namespace qv::driver::mssql
