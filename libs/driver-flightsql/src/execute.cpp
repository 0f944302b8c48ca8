// Statements: a worker of the blocking pool reads the begun transaction,
// takes the client lock, asks for the FlightInfo of the statement and reads
// every endpoint's batches in order into chunks, sent over a queue of four
// once 500 rows or more have gathered after a whole batch. Beside it, a
// cancel watcher asks the server to cancel the statement as soon as the
// request is cancelled: the worker itself may be waiting on the server for
// a long time and would see the cancel only at its next batch.
#include <boost/asio/post.hpp>

#include <atomic>

#include "commands.h"
#include "connection.h"
#include "messages.h"
#include "qv/arrow/cells.h"
#include "qv/arrow/column_meta.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"

namespace qv::driver::flightsql {

namespace {

using Item = StreamItem;

struct StatementArgs {
  std::shared_ptr<FlightShared> shared;
  std::shared_ptr<ItemChannel> ch;
  std::string sql;
  std::string request_id;
  rt::CancelSignal cancel;
  bool whole = false;
};

// Sends CancelFlightInfo once, on its own client beside the statement's
// calls, when the signal fires; stopped when the statement's reading ends.
class CancelWatcher {
 public:
  CancelWatcher(rt::Runtime& rt, std::shared_ptr<FlightClient> client, std::string encoded_info,
                const rt::CancelSignal& signal)
      : state_(std::make_shared<State>()) {
    state_->body = cancel_flight_info_body(encoded_info);
    auto state = state_;
    auto executor = rt.blocking_executor();
    registration_ = signal.on_cancel([state, client = std::move(client), executor] {
      if (state->sent.exchange(true)) return;
      boost::asio::post(executor, [state, client] {
        if (state->gate.cancelled()) return;
        // Whatever the server answers, or fails with, changes nothing here.
        (void)client->first_result("CancelFlightInfo", state->body, &state->gate);
      });
    });
  }
  ~CancelWatcher() {
    registration_.reset();
    state_->gate.cancel();
  }
  CancelWatcher(const CancelWatcher&) = delete;
  CancelWatcher& operator=(const CancelWatcher&) = delete;

 private:
  struct State {
    std::string body;
    std::atomic<bool> sent{false};
    CallGate gate;
  };
  std::shared_ptr<State> state_;
  rt::CancelSignal::Registration registration_;
};

// The reading of steps after the lock: success (true), or the error that
// ends the stream. `stopped` is set when the reader went away.
Result<void, AppError> read_statement(StatementArgs& a, std::optional<ChunkBuilder>& chunk, bool& stopped) {
  FlightShared& s = *a.shared;
  if (a.cancel.is_cancelled()) return err(AppError::cancelled());
  std::optional<std::string> transaction;
  {
    auto tx = s.tx_lock.lock_blocking(a.cancel);
    if (!tx) return err(AppError::cancelled());
    transaction = s.transaction;
  }
  auto held = s.client_lock.lock_blocking(a.cancel);
  if (!held) return err(AppError::cancelled());
  if (a.cancel.is_cancelled()) return err(AppError::cancelled());
  auto gate = std::make_shared<CallGate>();
  s.track(gate);
  if (gate->cancelled()) return err(AppError::cancelled());
  auto info = s.client->get_flight_info(statement_command(a.sql, transaction), gate.get());
  if (!info) return err(flight_error(info.error()));
  // The watcher talks through a client of its own over the same channel,
  // so that it never waits for the lock this statement holds.
  auto own = std::make_shared<FlightClient>(s.client->channel(), s.client->token());
  CancelWatcher watcher(s.rt, std::move(own), info->encoded, a.cancel);
  std::optional<std::size_t> limit;
  if (!a.whole) limit = kDisplayLimit;
  for (const auto& ticket : info->tickets) {
    if (!ticket) return err(AppError::internal(std::string(msg::kNoTicket)));
    auto stream = s.client->do_get(*ticket, gate);
    arrow::IpcMessageReader reader;
    for (;;) {
      auto message = stream->next();
      if (!message) {
        if (a.cancel.is_cancelled()) return err(AppError::cancelled());
        return err(flight_error(message.error()));
      }
      if (!*message) break;
      auto batch = reader.read(**message);
      if (!batch) {
        if (a.cancel.is_cancelled()) return err(AppError::cancelled());
        return err(AppError::query(std::string(msg::kBadStream) + batch.error().description));
      }
      if (!*batch) continue;
      if (a.cancel.is_cancelled()) return err(AppError::cancelled());
      const arrow::IpcBatch& b = **batch;
      // Every formatter first, so that a column that cannot be shown adds no row.
      std::vector<arrow::CellFormatter> formatters;
      formatters.reserve(b.columns().size());
      for (const auto& col : b.columns()) {
        auto f = arrow::CellFormatter::make(col);
        if (!f) return err(AppError::internal(std::string(msg::kCannotDisplay) + f.error()));
        formatters.push_back(std::move(*f));
      }
      if (!chunk) {
        // The columns are those of the first batch; later batches never change them.
        std::vector<ColumnMeta> columns;
        for (const auto& col : b.columns()) columns.push_back(arrow::arrow_column_meta(col.field()));
        chunk.emplace(a.request_id, std::move(columns), limit);
      }
      // Chunks hold whole batches, but for one past the builder's bound in
      // bytes, which goes out inside the batch.
      for (std::int64_t r = 0; r < b.rows(); ++r) {
        for (const auto& f : formatters) {
          auto text = f.text(r);
          if (text) chunk->add_owned_cell(std::move(*text));
          else chunk->add_cell(std::nullopt);
        }
        chunk->end_row();
        if (chunk->past_bytes() && !a.ch->send_blocking(Item(ResultItem(chunk->take())))) {
          stopped = true;
          return {};
        }
      }
      if (chunk->full() && !a.ch->send_blocking(Item(ResultItem(chunk->take())))) {
        stopped = true;
        return {};
      }
    }
  }
  return {};
}

// What ends a statement's stream: its end or its error, or nothing when the
// reader dropped the stream. It is sent only once the statement let go of its
// share of the connection.
using LastItem = std::optional<Item>;

// Runs the statement, sending its chunks, and answers what ends its stream.
LastItem run_statement(StatementArgs& a) {
  std::optional<ChunkBuilder> chunk;
  bool stopped = false;
  auto read = read_statement(a, chunk, stopped);
  // The lock, the watcher and the stream are gone here: the last chunk is
  // written after the client lock is released.
  if (stopped) return std::nullopt;
  if (!read) return Item(err(std::move(read.error())));
  if (!chunk) chunk.emplace(a.request_id, std::vector<ColumnMeta>{}, std::nullopt);
  if (!a.ch->send_blocking(Item(ResultItem(chunk->take())))) return std::nullopt;
  return Item(ResultItem(EndItem{}));
}

}  // namespace

Answer<std::unique_ptr<ResultStream>> FlightConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(AppError::connection(std::string(msg::kClosed), false));
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return std::unique_ptr<ResultStream>(error_stream(AppError::internal(std::string(msg::kNodeSource))));
  auto ch = std::make_shared<ItemChannel>(kQueueItems);
  StatementArgs args{s_, ch, sql->text, request.request_id, request.cancel, request.whole_values};
  // Nobody waits for the worker: it reports only through the queue, and a
  // dropped stream stops it at its next send.
  boost::asio::post(s_->rt.statement_executor(), [args = std::move(args)]() mutable {
    auto ch = args.ch;
    LastItem last;
    try {
      last = run_statement(args);
    } catch (const std::exception& e) {
      last = Item(err(AppError::internal(std::string(msg::kWorkerFailed) + ": " + e.what())));
    } catch (...) {
      last = Item(err(AppError::internal(std::string(msg::kWorkerFailed))));
    }
    // The share goes before the stream ends, so that a caller who saw the
    // end and drops the connection frees its client at once. The end, a
    // failed worker's included, waits for room like any other item, so that
    // the reader learns of it instead of seeing a stream that stopped.
    args.shared.reset();
    if (last) (void)ch->send_blocking(std::move(*last));
    ch->close();
  });
  co_return std::unique_ptr<ResultStream>(channel_stream(std::move(ch)));
}

}  // namespace qv::driver::flightsql
