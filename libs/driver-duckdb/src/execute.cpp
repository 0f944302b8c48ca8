// Statements: a worker of the blocking pool takes the connection's lock,
// runs the text, reads the result through Arrow and hands chunks of 500
// rows over a channel of four items; a raised cancel interrupts DuckDB. The
// result columns' type names and value classes are read here too.
#include <boost/asio/post.hpp>

#include <cctype>

#include "connection.h"
#include "qv/core/ascii_case.h"
#include "qv/driver/chunks.h"
#include "qv/driver/item_stream.h"
#include "qv/runtime/channel.h"
#include "type_ids.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

namespace {

using Item = StreamItem;

struct WorkerArgs {
  rt::AsyncMutex::Guard guard;  // the connection's lock, taken for the statement
  std::shared_ptr<LibConnection> lib;
  std::shared_ptr<ItemChannel> ch;
  std::string sql;
  std::string request_id;
  rt::CancelSignal cancel;
  bool whole = false;
  bool read_only = false;  // marked read-only while open
  std::shared_ptr<OpenAtMark> mark;
};

struct Extracted {
  duckdb_extracted_statements s = nullptr;
  ~Extracted() {
    if (s) duckdb_destroy_extracted(&s);
  }
};

class Pending {
 public:
  ~Pending() {
    if (p_) duckdb_destroy_pending(&p_);
  }
  duckdb_pending_result* out() { return &p_; }
  duckdb_pending_result get() const { return p_; }

 private:
  duckdb_pending_result p_ = nullptr;
};

// Runs every statement of the text but the last and prepares the last.
Result<Prepared, Failure> prepare_text(duckdb_connection con, const std::string& sql, const rt::CancelSignal& cancel,
                                       bool& cancelled) {
  if (sql.find('\0') != std::string::npos) return err(Failure("a statement cannot hold a NUL character"));
  Extracted ex;
  idx_t n = duckdb_extract_statements(con, sql.c_str(), &ex.s);
  if (n == 0) {
    const char* e = duckdb_extract_statements_error(ex.s);
    return err(e ? error_text(e) : Failure("No statement to prepare!"));
  }
  for (idx_t i = 0; i < n; ++i) {
    duckdb_prepared_statement p = nullptr;
    if (duckdb_prepare_extracted_statement(con, ex.s, i, &p) == DuckDBError) {
      Failure f = error_text(duckdb_prepare_error(p));
      duckdb_destroy_prepare(&p);
      return err(std::move(f));
    }
    Prepared prepared(p);
    if (i + 1 == n) return prepared;
    if (cancel.is_cancelled()) {
      cancelled = true;
      return err(Failure());
    }
    duckdb_result r;
    duckdb_state st = duckdb_execute_prepared(prepared.get(), &r);
    Failure f;
    if (st == DuckDBError) f = error_text(duckdb_result_error(&r));
    duckdb_destroy_result(&r);
    if (st == DuckDBError) return err(std::move(f));
  }
  return err(Failure("No statement to prepare!"));
}

// Whether the text is one statement that ends the open transaction: a text
// that ended it and went on would run the rest in a read-write transaction.
bool ends_transaction(duckdb_connection con, const std::string& sql) {
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  std::size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  const std::string word = qv::text::ascii_lower(std::string_view(sql).substr(i, j - i));
  if (word != "commit" && word != "rollback") return false;
  if (sql.find('\0') != std::string::npos) return false;
  Extracted ex;
  return duckdb_extract_statements(con, sql.c_str(), &ex.s) == 1;
}

// DuckDB throws an open transaction away when a statement in it is
// interrupted. A statement cancelled before DuckDB got to run it (or one
// that finished before the interrupt landed) does the same through a
// statement that always fails, so that a cancel inside a transaction leaves
// it failed wherever the cancel landed; outside a transaction the failure
// touches nothing.
void discard_as_interrupted(LibConnection& lib) {
  (void)exec(lib.con(), "select error('the statement was cancelled')");
}

// Runs the statement and sends its chunks; answers the item that ends the
// result (none when the session stopped reading).
std::optional<Item> run_statement(WorkerArgs& a) {
  auto send = [&](Item e) { return static_cast<bool>(a.ch->send_blocking(std::move(e))); };
  auto failure = [&](const Failure& f) {
    AppError e = map_duckdb_error(f);
    // An interrupt that stopped the statement before its execution (while
    // it was prepared, say) leaves a transaction as it was; it is thrown
    // away as an interrupted execution would throw it away.
    if (std::holds_alternative<AppError::Cancelled>(e.value)) discard_as_interrupted(*a.lib);
    return std::optional<Item>(err(std::move(e)));
  };
  auto cancelled_item = [&] {
    discard_as_interrupted(*a.lib);
    return std::optional<Item>(err(AppError::cancelled()));
  };
  auto guard = std::move(a.guard);
  if (a.cancel.is_cancelled()) {
    return cancelled_item();
  }
  // Registered only once the lock is held, so a cancel can never interrupt
  // another operation's work on this connection.
  struct Armed {
    LibConnection& lib;
    std::uint64_t token;
    ~Armed() { lib.disarm(); }
  } armed{*a.lib, a.lib->arm()};
  auto watch = a.cancel.on_cancel([weak = std::weak_ptr<LibConnection>(a.lib), token = armed.token] {
    if (auto lib = weak.lock()) lib->interrupt_armed(token);
  });
  duckdb_connection con = a.lib->con();
  if (a.read_only)
    if (auto no = refuse_inside_read_write(con, *a.mark, ends_transaction(con, a.sql)))
      return std::optional<Item>(err(std::move(*no)));
  // Ends after the statement's result, which is declared after it.
  ReadOnlyTransaction tx(con, a.read_only);
  bool cancelled = false;
  auto prepared = prepare_text(con, a.sql, a.cancel, cancelled);
  if (cancelled) {
    return cancelled_item();
  }
  if (!prepared) {
    return failure(prepared.error());
  }
  if (auto b = bind_all(prepared->get(), {}); !b) {
    return failure(b.error());
  }
  // The query starts with the pending result; a cancel raised before that
  // may have found nothing to interrupt, so the signal is read once more
  // before the execution that an interrupt can stop.
  Pending pending;
  if (duckdb_pending_prepared(prepared->get(), pending.out()) == DuckDBError) {
    return failure(error_text(duckdb_pending_error(pending.get())));
  }
  if (a.cancel.is_cancelled()) {
    // The query has begun, so this interrupt is not lost: the execution
    // below stops at once, as an interrupted statement does.
    a.lib->interrupt();
  }
  duckdb_result result;
  if (duckdb_execute_pending(pending.get(), &result) == DuckDBError) {
    Failure f = error_text(duckdb_result_error(&result));
    duckdb_destroy_result(&result);
    return failure(f);
  }
  auto cursor = RowCursor::over(result, std::move(*prepared));
  if (!cursor) {
    return failure(cursor.error());
  }
  std::vector<ColumnMeta> columns;
  for (std::size_t i = 0; i < cursor->columns(); ++i) {
    ColumnMeta m;
    m.name = cursor->name(i);
    const TypeHint& h = cursor->hint(i);
    // A nested type is named by its kind alone (LIST, STRUCT, MAP, UNION,
    // ARRAY), so a list of dates is of no date's class.
    m.type_name = type_name_of(h.id, h.decimal_width, h.decimal_scale);
    m.type_oid = 0;
    m.class_ = value_class_of(m.type_name);
    columns.push_back(std::move(m));
  }
  std::optional<std::size_t> limit;
  if (!a.whole) limit = kDisplayLimit;
  ChunkBuilder chunk(a.request_id, std::move(columns), limit);
  std::size_t width = cursor->columns();
  for (;;) {
    auto more = cursor->next_row();
    if (!more) {
      return failure(more.error());
    }
    if (!*more) break;
    for (std::size_t c = 0; c < width; ++c) {
      // Written straight into the cell's kept storage: no text between
      // the value and the cell, and no copy.
      std::string& text = chunk.text_cell();
      chunk.end_text_cell(cursor->render_at(c, text));
    }
    chunk.end_row();
    if (chunk.full() && !send(ResultItem(chunk.take()))) return std::nullopt;
    if (a.cancel.is_cancelled()) {
      return cancelled_item();
    }
  }
  // A result always ends with a chunk: the first carries the columns, and a
  // row count that is a multiple of 500 ends with an empty one.
  if (!send(ResultItem(chunk.take()))) return std::nullopt;
  return std::optional<Item>(ResultItem(EndItem{}));
}

void statement_worker(WorkerArgs a) {
  std::optional<Item> last = run_statement(a);
  // Everything of the library is let go before the last item goes out, so
  // that a caller who has seen the end may close the file at once.
  a.lib.reset();
  if (last) (void)a.ch->send_blocking(std::move(*last));
}

}  // namespace

Answer<std::unique_ptr<ResultStream>> DuckdbConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(AppError::connection(std::string(kConnectionClosed), false));
  const auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql)
    co_return std::unique_ptr<ResultStream>(error_stream(AppError::internal(std::string(kDriverReadsNodeRows))));
  // The statement takes its place on the connection before it answers, so
  // whatever is asked of the connection after it (the transaction's state
  // once it was cancelled, say) comes after it. A cancel does not cut this
  // wait short: the statement must reach the connection to leave a
  // transaction in the state a cancel promises; the wait is for a previous
  // statement's worker that is finishing.
  auto lib = shared();
  if (!lib) co_return err(AppError::connection(std::string(kConnectionClosed), false));
  auto guard = co_await lib->lock().lock();
  if (!guard) co_return err(AppError::cancelled());
  auto ch = std::make_shared<ItemChannel>(kChannelItems);
  WorkerArgs args{std::move(*guard),    std::move(lib),    ch,           sql->text, request.request_id, request.cancel,
                  request.whole_values, read_only_.load(), open_at_mark_};
  boost::asio::post(rt_.statement_executor(), [args = std::move(args)]() mutable {
    auto ch = args.ch;
    try {
      statement_worker(std::move(args));
    } catch (const std::exception& e) {
      // What went wrong is the one thing the person can act on: it goes out with the failure.
      (void)ch->try_send(Item(err(AppError::internal(std::string(kStatementWorkerFailed) + ": " + e.what()))));
    } catch (...) {
      (void)ch->try_send(Item(err(AppError::internal(std::string(kStatementWorkerFailed)))));
    }
    ch->close();
  });
  co_return std::unique_ptr<ResultStream>(channel_stream(std::move(ch)));
}

std::string type_name_of(int id, std::uint8_t width, std::uint8_t scale) {
  static const char* const names[] = {// clang-format off
      "UNKNOWN", "BOOLEAN", "TINYINT", "SMALLINT", "INTEGER", "BIGINT", "UTINYINT", "USMALLINT", "UINTEGER",
      "UBIGINT", "FLOAT", "DOUBLE", "TIMESTAMP", "DATE", "TIME", "INTERVAL", "HUGEINT", "VARCHAR", "BLOB",
      "DECIMAL", "TIMESTAMP_S", "TIMESTAMP_MS", "TIMESTAMP_NS", "ENUM", "LIST", "STRUCT", "MAP", "UUID", "UNION",
      "BIT", "TIME WITH TIME ZONE", "TIMESTAMP WITH TIME ZONE", "UHUGEINT", "ARRAY", "UNKNOWN", "BIGNUM", "NULL",
      "VARCHAR", "UNKNOWN", "TIME_NS", "GEOMETRY", "VARIANT", "TIMESTAMPTZ_NS"};
                                      // clang-format on
  if (id == 19) return "DECIMAL(" + std::to_string(width) + "," + std::to_string(scale) + ")";
  if (id <= 0 || id > kTypeTimestampTzNs) return "UNKNOWN";
  return names[id];
}

ValueClass value_class_of(std::string_view n) {
  auto starts = [&](std::string_view p) { return n.starts_with(p); };
  if (starts("BOOLEAN")) return ValueClass::Boolean;
  if (starts("BLOB") || starts("BIT") || starts("GEOMETRY")) return ValueClass::Binary;
  if (starts("DATE") || starts("TIME") || starts("INTERVAL")) return ValueClass::Temporal;
  if (starts("VARCHAR") || starts("UUID") || starts("ENUM")) return ValueClass::Text;
  if (starts("DECIMAL")) return ValueClass::Number;
  std::string_view base = n;
  if (base.starts_with("U")) base.remove_prefix(1);
  for (std::string_view num : {"TINYINT", "SMALLINT", "INTEGER", "BIGINT", "HUGEINT", "FLOAT", "DOUBLE", "REAL"})
    if (n == num || base == num) return ValueClass::Number;
  return ValueClass::Other;
}

}  // namespace qv::driver::duckdb
