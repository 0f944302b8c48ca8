// Running a statement: a reader task of its own takes over the connection's
// lock, sends the text, reads the rows unbuffered (mysql_use_result) and
// hands them on in chunks of 500 through a channel of four items, so it runs
// at most four chunks ahead of the consumer and yields between rows.
#include "connection.h"
#include "qv/core/json.h"
#include "qv/driver/chunks.h"
#include "qv/driver/refusal.h"
#include "qv/driver/item_stream.h"
#include "messages.h"

namespace qv::driver::mysql {

namespace asio = boost::asio;

namespace {

using Item = StreamItem;
using Items = ItemChannel;
using AnswerChannel = rt::Channel<std::optional<AppError>>;
constexpr std::size_t kItemsAhead = 4;

// Closes a channel when the side that owns it goes away.
template <class C>
struct Closer {
  std::shared_ptr<C> ch;
  ~Closer() {
    if (ch) ch->close();
  }
};

// How a reading ends: a failure answered before any row (the answer
// channel's), or the stream's last item; neither when the stream was dropped.
// Both are sent only once the session has let go of what the statement took.
struct Ending {
  std::optional<AppError> answer;
  std::optional<Item> last;
};

// A failure of the statement as its request hears it: the server's word
// that it was interrupted, while the request's cancel is raised, is the kill
// sent for that cancel, and so the cancel itself. (Another session's kill of
// it, with no cancel here, stays the server's refusal.)
AppError statement_failure(const ClientFailure& f, const rt::CancelSignal& cancel) {
  if (f.code == kQueryInterrupted && cancel.is_cancelled()) return AppError::cancelled();
  return to_app_error(f);
}

asio::awaitable<Ending> read_statement(client::Connection& c, const std::string& sql, const std::string& request_id,
                                       const rt::CancelSignal& cancel, std::optional<std::size_t> limit, Items& items,
                                       AnswerChannel& answer, Killer& killer) {
  // A text cancelled before it went out is not sent: a kill could reach the
  // server before it and stop nothing.
  if (cancel.is_cancelled()) co_return Ending{AppError::cancelled(), std::nullopt};
  // From the text going out until its reading ends, a cancel stops the
  // statement on the server.
  Killer::Armed armed = killer.arm(cancel);
  auto sent = co_await c.send_query(sql);
  if (!sent) {
    auto e = statement_failure(sent.error(), cancel);
    co_await c.drain_results(nullptr);
    co_return Ending{std::move(e), std::nullopt};
  }
  MYSQL* m = c.raw();
  MYSQL_RES* res = mysql_use_result(m);
  if (!res && mysql_field_count(m) != 0) {
    auto e = statement_failure(client::failure_of(m), cancel);
    co_await c.drain_results(nullptr);
    co_return Ending{std::move(e), std::nullopt};
  }
  std::vector<ColumnMeta> metas;
  std::vector<bool> binary;
  if (res) {
    unsigned n = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned i = 0; i < n; ++i) {
      metas.push_back(column_meta(client::column_facts(fields[i])));
      binary.push_back(metas.back().class_ == ValueClass::Binary);
    }
  }
  std::uint64_t affected = 0;
  if (!res) {
    auto a = mysql_affected_rows(m);
    affected = a == static_cast<my_ulonglong>(-1) ? 0 : a;
  }
  bool delivered = (co_await answer.send(std::nullopt)).ok();
  if (!delivered) {
    co_await c.drain_results(res);
    co_return Ending{};
  }
  ChunkBuilder chunk(request_id, std::move(metas), limit);
  auto send = [&](Item item) -> asio::awaitable<bool> { co_return (co_await items.send(std::move(item))).ok(); };
  auto last = [](Item item) { return Ending{std::nullopt, std::move(item)}; };

  if (!res) {
    auto later = co_await c.drain_results(nullptr);
    // The server has said its last word on the text: a cancel from here on
    // has nothing left to stop.
    armed.disarm();
    if (!co_await send(Item(ResultItem(chunk.take())))) co_return Ending{};
    if (later) co_return last(Item(err(statement_failure(*later, cancel))));
    co_return last(Item(ResultItem(EndItem{affected})));
  }
  const std::size_t width = binary.size();
  for (;;) {
    if (cancel.is_cancelled()) {
      chunk.discard();
      co_await c.drain_results(res);
      co_return last(Item(err(AppError::cancelled())));
    }
    // Rows already in the client's buffer are taken without suspending; only
    // an empty buffer waits on the socket.
    MYSQL_ROW row = nullptr;
    if (int status = mysql_fetch_row_start(&row, res); status != 0)
      co_await c.drive(status, [&](int ready) { return mysql_fetch_row_cont(&row, res, ready); });
    if (!row) {
      if (mysql_errno(m) != 0) {
        auto e = statement_failure(client::failure_of(m), cancel);
        chunk.discard();
        co_await c.drain_results(res);
        co_return last(Item(err(std::move(e))));
      }
      // A later statement of the text that failed ends the stream with its
      // failure, after the rows of the first.
      auto later = co_await c.drain_results(res);
      armed.disarm();
      if (chunk.due_at_end() && !co_await send(Item(ResultItem(chunk.take())))) co_return Ending{};
      if (later) co_return last(Item(err(statement_failure(*later, cancel))));
      co_return last(Item(ResultItem(EndItem{std::nullopt})));
    }
    unsigned long* len = mysql_fetch_lengths(res);
    for (std::size_t i = 0; i < width; ++i) {
      if (!row[i]) {
        chunk.add_cell(std::nullopt);
        continue;
      }
      std::string_view bytes(row[i], len[i]);
      if (binary[i]) chunk.add_owned_cell(hex_upper(bytes), bytes.size());
      else chunk.add_owned_cell(repair_utf8(bytes));
    }
    chunk.end_row();
    if (chunk.full() && !co_await send(Item(ResultItem(chunk.take())))) {
      co_await c.drain_results(res);
      co_return Ending{};
    }
  }
}

// The reader task: holds the connection's lock from the statement's start
// until its ending has gone out. On a read-only connection the session is
// read-only again before the text, and holds no named lock when its ending
// is seen.
asio::awaitable<void> reader(Locked held, TextGuard guard, std::string sql, std::string request_id,
                             rt::CancelSignal cancel, std::optional<std::size_t> limit, std::shared_ptr<Items> items,
                             std::shared_ptr<AnswerChannel> answer, std::shared_ptr<Killer> killer) {
  Closer<Items> close_items{items};
  if (!held.slot->connection) {
    (void)co_await answer->send(std::optional<AppError>(connection_closed()));
    co_return;
  }
  client::Connection& c = held.c();
  if (auto refused = co_await keep_read_only(c, guard, sql)) {
    (void)co_await answer->send(std::optional<AppError>(std::move(*refused)));
    co_return;
  }
  const bool commit_open = commits(sql) && c.transaction_open() == true;
  Ending ending = co_await read_statement(c, sql, request_id, cancel, limit, *items, *answer, *killer);
  // A typed commit whose answer was lost: the server cannot be asked later.
  if (commit_open && ending.answer && std::holds_alternative<AppError::Connection>(ending.answer->value))
    ending.answer = AppError::connection(std::string(msg::kCommitFateUnknown), false);
  // The locks are let go of by a statement of their own, which a kill sent
  // for this one must not meet: it waits until the kill was answered, and
  // is not sent when the kill may still arrive.
  if (guard.configured && killer->fence().in_flight() > 0) co_await killer->fence().wait_clear();
  if (!killer->fence().unknown()) co_await let_go_of_locks(c, guard);
  if (ending.answer) (void)co_await answer->send(std::optional<AppError>(std::move(*ending.answer)));
  else if (ending.last) (void)co_await items->send(std::move(*ending.last));
}

}  // namespace

Answer<std::unique_ptr<ResultStream>> MysqlConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(connection_closed());
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return err(AppError::internal(std::string(msg::kDriverReadsNodeRows)));
  std::string text = sql->text;
  std::string request_id = request.request_id;
  rt::CancelSignal cancel = request.cancel;
  std::optional<std::size_t> limit = request.whole_values ? std::nullopt : std::optional<std::size_t>(kDisplayLimit);
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (auto misread = refuse_misread(held->c(), text)) co_return err(std::move(*misread));
  auto items = std::make_shared<Items>(kItemsAhead);
  auto answer = std::make_shared<AnswerChannel>(1);
  // Until the stream owns the items, going away here closes both channels,
  // and the reader drains what it started.
  Closer<Items> close_items{items};
  Closer<AnswerChannel> close_answer{answer};
  rt::spawn(rt_, reader(std::move(*held), text_guard(), std::move(text), std::move(request_id), std::move(cancel),
                        limit, items, answer, killer_));
  auto got = co_await answer->recv();
  if (!got) co_return err(AppError::internal(std::string(msg::kStatementReaderStoppedBefore)));
  if (*got) co_return err(std::move(**got));
  close_items.ch.reset();
  co_return std::unique_ptr<ResultStream>(channel_stream(std::move(items)));
}

}  // namespace qv::driver::mysql
