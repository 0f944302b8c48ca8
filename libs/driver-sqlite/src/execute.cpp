// Statements: run on a blocking-pool worker under the statement lock, rows
// gathered into chunks of 500 and handed over through a channel of four
// events; a raised cancel interrupts the running step.
#include <boost/asio/post.hpp>

#include "connection.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/channel.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {

std::vector<ColumnMeta> describe_columns(sqlite3_stmt* s) {
  std::vector<ColumnMeta> cols;
  int n = sqlite3_column_count(s);
  cols.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(s, i);
    const char* decl = sqlite3_column_decltype(s, i);
    ColumnMeta m;
    m.name = name ? name : "";
    m.type_name = decl ? decl : "";
    m.type_oid = 0;
    m.class_ = value_class_of_declared_type(decl ? std::optional<std::string_view>(decl) : std::nullopt);
    cols.push_back(std::move(m));
  }
  return cols;
}

struct TaskArgs {
  std::shared_ptr<Handle> h;
  std::shared_ptr<ItemChannel> ch;
  std::string sql;
  std::string request_id;
  rt::CancelSignal cancel;
  bool whole = false;
};

// While alive, the running step of `db` stops with SQLITE_INTERRUPT once
// `cancel` has fired.
class StepAsksCancel {
 public:
  StepAsksCancel(sqlite3* db, const rt::CancelSignal& cancel) : db_(db), cancel_(cancel) {
    sqlite3_progress_handler(db_, kOpsBetweenAsks, &StepAsksCancel::ask, this);
  }
  ~StepAsksCancel() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }
  StepAsksCancel(const StepAsksCancel&) = delete;
  StepAsksCancel& operator=(const StepAsksCancel&) = delete;

 private:
  static constexpr int kOpsBetweenAsks = 1000;
  static int ask(void* self) { return static_cast<StepAsksCancel*>(self)->cancel_.is_cancelled() ? 1 : 0; }
  sqlite3* db_;
  const rt::CancelSignal& cancel_;
};

// Runs the statement, queueing its chunks, and answers what ends its stream
// (nothing when the reader dropped it). The statement, the lock and the
// task's share of the handle go on return, before that is sent, so a caller
// who has seen the end closes the file at once.
std::optional<StreamItem> statement_task(TaskArgs a) {
  auto send = [&](StreamItem e) { return static_cast<bool>(a.ch->send_blocking(std::move(e))); };
  auto guard = a.h->lock().lock_blocking(a.cancel);
  if (!guard || a.cancel.is_cancelled()) {
    return StreamItem(err(AppError::cancelled()));
  }
  // The watcher: a cancel raised from now on interrupts the running step.
  auto watch = a.cancel.on_cancel([h = a.h] { h->interrupt(); });
  sqlite3* db = a.h->db();
  // SQLite drops an interrupt that lands while no statement runs, so a cancel
  // raised between here and the first step would be lost and a statement that
  // never yields a row would run on. The step also asks the signal itself.
  StepAsksCancel asks(db, a.cancel);
  auto prepared = prepare(db, a.sql, true);
  if (!prepared) {
    return StreamItem(err(app_error(prepared.error())));
  }
  sqlite3_stmt* s = prepared->get();
  if (!s) {
    // Blanks and comments only: nothing runs.
    return StreamItem(ResultItem(EndItem{std::optional<std::uint64_t>(0)}));
  }
  std::vector<ColumnMeta> pending = describe_columns(s);
  std::int64_t changes_before = sqlite3_total_changes64(db);
  if (int n = sqlite3_bind_parameter_count(s); n != 0) {
    return StreamItem(err(AppError::query(std::string(msg::kWrongNumberParametersPassed) + std::to_string(n))));
  }
  std::optional<std::size_t> limit;
  if (!a.whole) limit = kDisplayLimit;
  std::optional<ChunkBuilder> chunk;
  bool sent_any = false;
  for (;;) {
    int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      return StreamItem(err(app_error(failure_of(db, rc, true))));
    }
    if (!chunk) chunk.emplace(a.request_id, describe_columns(s), limit);
    int n = sqlite3_column_count(s);
    for (int i = 0; i < n; ++i) {
      CellValue v = cell_value(s, i);
      // A dump, a copy or an export carries every value as it is, and a
      // text whose bytes are not UTF-8 would arrive with U+FFFD in their
      // place: it stops the read instead.
      if (v.replaced && a.whole) {
        chunk->discard();
        return StreamItem(err(AppError::refused(msg::not_utf8_text(static_cast<std::size_t>(i) + 1))));
      }
      if (!v.text) chunk->add_cell(std::nullopt);
      else chunk->add_cell(*v.text, v.blob, std::min<std::uint64_t>(v.bytes, 4294967295u));
    }
    chunk->end_row();
    if (chunk->full()) {
      if (!send(ResultItem(chunk->take()))) return std::nullopt;
      sent_any = true;
    }
    if (a.cancel.is_cancelled()) {
      chunk->discard();
      return StreamItem(err(AppError::cancelled()));
    }
  }
  std::uint64_t affected = 0;
  if (sqlite3_total_changes64(db) != changes_before) affected = static_cast<std::uint64_t>(sqlite3_changes64(db));
  if (!chunk) chunk.emplace(a.request_id, std::move(pending), limit);
  bool has_columns = sqlite3_column_count(s) > 0;
  if (has_columns && (chunk->rows() > 0 || !sent_any)) {
    if (!send(ResultItem(chunk->take()))) return std::nullopt;
  }
  return StreamItem(ResultItem(EndItem{has_columns ? std::nullopt : std::optional<std::uint64_t>(affected)}));
}

}  // namespace

Answer<std::unique_ptr<ResultStream>> SqliteConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(AppError::connection(std::string(msg::kConnectionClosed), false));
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql)
    co_return std::unique_ptr<ResultStream>(error_stream(AppError::internal(std::string(msg::kDriverReadsNodeRows))));
  auto ch = std::make_shared<ItemChannel>(kChannelEvents);
  TaskArgs args{h_, ch, sql->text, request.request_id, request.cancel, request.whole_values};
  boost::asio::post(rt_.statement_executor(), [args = std::move(args)]() mutable {
    auto ch = args.ch;
    std::optional<StreamItem> last;
    try {
      last = statement_task(std::move(args));
    } catch (...) {
      last = StreamItem(err(AppError::internal(std::string(msg::kStatementTaskFailed))));
    }
    if (last) (void)ch->send_blocking(std::move(*last));
    ch->close();
  });
  co_return std::unique_ptr<ResultStream>(channel_stream(std::move(ch)));
}

}  // namespace qv::driver::sqlite
