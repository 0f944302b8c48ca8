// The DuckDB library as this driver uses it: databases shared by file,
// connections with their lock and interrupt, prepared statements, and the
// row cursor that reads results through the Arrow C data reader. Private to
// this library; the DuckDB header stays behind it.
#pragma once

#include <duckdb.h>

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/arrow/array.h"
#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/driver-duckdb/duckdb.h"
#include "qv/runtime/async_mutex.h"

namespace qv::driver::duckdb {

// A library failure is its text; the driver words it for people at its edges.
using Failure = std::string;

// The text of a library error: a JSON object of "exception_type" and
// "exception_message" is worded as DuckDB words its other failures.
std::string error_text(const char* raw);

// One library database open on one file, shared by every connection this
// process makes to that file and closed with the last of them.
struct SharedDatabase {
  duckdb_database db = nullptr;
  Access access = Access::ReadWrite;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  ~SharedDatabase();
};

// Lets a caller see the closing of databases: `closing` runs as a database
// starts to close (before the library call, outside every lock, so it may
// hold the close back), `waiting` as an opener starts to wait for the close
// of its file. Either may be empty.
struct CloseWatch {
  std::function<void()> closing;
  std::function<void()> waiting;
};
void set_close_watch(CloseWatch watch);

// Opens (or finds already open) the database of the file at `path`, which
// exists and is `device`/`inode`; waits while an earlier database on that
// file is still closing.
Result<std::shared_ptr<SharedDatabase>, AppError> shared_database(const std::string& path, Access access,
                                                                  std::uint64_t device, std::uint64_t inode);

// One library connection: the connection's lock is the only way to `con`;
// `interrupt` may be called from any thread without it.
class LibConnection {
 public:
  LibConnection(std::shared_ptr<SharedDatabase> db, duckdb_connection con) : db_(std::move(db)), con_(con) {}
  ~LibConnection();
  LibConnection(const LibConnection&) = delete;
  LibConnection& operator=(const LibConnection&) = delete;

  duckdb_connection con() const { return con_; }
  const SharedDatabase& database() const { return *db_; }
  rt::AsyncMutex& lock() { return lock_; }
  // Interrupts whatever the connection runs now.
  void interrupt();
  // A statement's cancel may fire on another thread just as the statement
  // ends; it interrupts only while the statement that armed it still holds
  // the connection, never the work that follows.
  std::uint64_t arm();
  void disarm();
  void interrupt_armed(std::uint64_t token);

 private:
  std::shared_ptr<SharedDatabase> db_;
  duckdb_connection con_;
  rt::AsyncMutex lock_;
  std::mutex interrupt_m_;
  bool gone_ = false;
  std::uint64_t armed_ = 0;  // 0: nothing armed
  std::uint64_t next_token_ = 1;
};

// Lets go of a share of a library connection on `pool`: the last share
// disconnects (rolling a transaction back) and may close the file
// (checkpointing), and both block the thread. Until it has gone, an opener
// of that file with the other access waits for it instead of being refused.
void let_go_on(const boost::asio::any_io_executor& pool, std::shared_ptr<LibConnection> lib);

class Prepared {
 public:
  Prepared() = default;
  explicit Prepared(duckdb_prepared_statement p) : p_(p) {}
  Prepared(Prepared&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Prepared& operator=(Prepared&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Prepared() { reset(); }
  void reset() {
    if (p_) duckdb_destroy_prepare(&p_);
    p_ = nullptr;
  }
  duckdb_prepared_statement get() const { return p_; }

 private:
  duckdb_prepared_statement p_ = nullptr;
};

// A bound parameter: NULL, text or a 64-bit integer.
using Param = std::variant<std::monostate, std::string, std::int64_t>;

// Prepares one statement text (a single statement).
Result<Prepared, Failure> prepare(duckdb_connection con, std::string_view sql);
// Binds the values by position; a count unlike the statement's fails with
// "Wrong number of parameters passed to query. Got {}, needed {}".
Result<void, Failure> bind_all(duckdb_prepared_statement p, const std::vector<Param>& params);
// Runs a text whose result is not read ("begin", "commit", ...).
Result<void, Failure> exec(duckdb_connection con, const std::string& sql);

// A column's type as the renderer needs it, nested like its Arrow field.
struct TypeHint {
  int id = 0;  // DuckDB type id
  std::uint8_t decimal_width = 0;
  std::uint8_t decimal_scale = 0;
  bool zoned = false;  // this type or one nested in it carries a time zone
  std::vector<TypeHint> children;
};
TypeHint hint_of(duckdb_logical_type t);
// Whether the type is a TIME WITH TIME ZONE or holds one.
bool holds_time_tz(const TypeHint& h);
// Whether the type is a VARIANT or holds one.
bool holds_variant(const TypeHint& h);

// Reads an executed result one data chunk at a time through Arrow.
class RowCursor {
 public:
  // Takes the result over (and the statement it came from, kept alive with it).
  static Result<RowCursor, Failure> over(duckdb_result result, Prepared statement);
  RowCursor(RowCursor&&) noexcept;
  RowCursor& operator=(RowCursor&&) = delete;
  ~RowCursor();

  std::size_t columns() const { return names_.size(); }
  const std::string& name(std::size_t i) const { return names_[i]; }
  const TypeHint& hint(std::size_t i) const { return hints_[i]; }

  // True: a row; false: the end.
  Result<bool, Failure> next_row();

  Result<std::string, Failure> text_at(std::size_t col) const;
  Result<std::optional<std::string>, Failure> optional_text_at(std::size_t col) const;
  Result<std::int64_t, Failure> integer_at(std::size_t col) const;
  Result<std::optional<std::int64_t>, Failure> optional_integer_at(std::size_t col) const;
  Result<bool, Failure> boolean_at(std::size_t col) const;
  Result<CellValue, Failure> value_at(std::size_t col) const;
  // The grid text of a cell; none for SQL NULL or a value that cannot be read.
  bool render_at(std::size_t col, std::string& out) const;

 private:
  RowCursor() = default;
  Result<const arrow::ArrayView*, Failure> column_view(std::size_t col) const;
  duckdb_result result_{};
  bool has_result_ = false;
  Prepared statement_;
  duckdb_arrow_options options_ = nullptr;
  std::vector<std::string> names_;
  std::vector<duckdb_logical_type> types_;
  std::vector<TypeHint> hints_;
  std::shared_ptr<const arrow::Field> field_;
  std::optional<arrow::ImportedArray> chunk_;
  // DuckDB's own chunk behind the current Arrow one, kept while a column
  // holds a TIME WITH TIME ZONE (at any depth): Arrow carries only the time
  // of day of such a value and drops its offset, which is read from here.
  duckdb_data_chunk own_chunk_ = nullptr;
  std::vector<bool> holds_time_tz_;
  std::int64_t row_ = -1;
  std::int64_t rows_ = 0;
  bool finished_ = false;
};

// Prepares `sql`, binds `params`, executes it and answers a cursor before its first row.
Result<RowCursor, Failure> query_rows(duckdb_connection con, std::string_view sql, const std::vector<Param>& params);

// The renderers over Arrow slots (cells.cpp).
// `zoned_times`: DuckDB's own TIME WITH TIME ZONE values of the slot, in the
// order the renderer meets them (none: such a value is written as its count).
struct ZonedTimes {
  const std::vector<std::uint64_t>* values = nullptr;
  std::size_t next = 0;
};
bool render_slot(const arrow::ArrayView& v, std::int64_t i, const TypeHint& hint, bool zoned, std::string& out,
                 ZonedTimes* zoned_times = nullptr);
Result<CellValue, Failure> value_of_slot(const arrow::ArrayView& v, std::int64_t i, const TypeHint& hint,
                                         ZonedTimes* zoned_times = nullptr);

// INTERRUPT Error: Cancelled; anything else: Query with the text.
AppError map_duckdb_error(const Failure& f);

}  // namespace qv::driver::duckdb
