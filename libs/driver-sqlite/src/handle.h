// The SQLite handle of one connection and small wrappers over SQLite's C
// interface. Private to this library.
#pragma once

#include <atomic>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/runtime/async_mutex.h"

namespace qv::driver::sqlite {

// A failure of SQLite (code: its extended result code) or of this driver
// (code -1, message its own words). `running` marks a failure that arose
// while a statement ran (binding or stepping), not while it was prepared.
struct Failure {
  int code = -1;
  std::string message;
  bool running = false;

  int primary() const { return code < 0 ? code : (code & 0xff); }
  bool interrupted() const { return primary() == SQLITE_INTERRUPT; }
};

// The one wording rule: "unable to open database file" for a file SQLite
// cannot open (never the path), SQLite's message for any other failure.
std::string sqlite_error_message(const Failure& f);
// Interrupted: Cancelled; anything else: Query with the message.
AppError app_error(const Failure& f);
// The failure SQLite reports on `db` for result code `rc`.
Failure failure_of(sqlite3* db, int rc, bool running = false);

// The connection's one handle: `lock` is the statement lock, the only way to
// `db`; `interrupt` may be called from any thread without it.
class Handle {
 public:
  explicit Handle(sqlite3* db) : db_(db), interrupt_db_(db) {}
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Whoever asks for the database holds the statement lock: a read-only
  // mark saved meanwhile is put in force first.
  sqlite3* db() const {
    if (marked_read_only_.exchange(false)) keep_read_only(db_);
    return db_;
  }
  rt::AsyncMutex& lock() { return lock_; }
  void interrupt();
  // The connection's configuration was marked read-only while it was open:
  // the file stays opened for writing, but from the next use on the handle
  // has query_only and the read-only authorizer, as a read-only open has.
  // Any thread, without the lock.
  void keep_read_only_from_now() { marked_read_only_ = true; }

 private:
  static void keep_read_only(sqlite3* db);
  sqlite3* db_;
  mutable std::atomic<bool> marked_read_only_{false};
  rt::AsyncMutex lock_;
  std::mutex interrupt_m_;
  sqlite3* interrupt_db_;
};

// A prepared statement, finalized when dropped.
class Stmt {
 public:
  Stmt() = default;
  explicit Stmt(sqlite3_stmt* s) : s_(s) {}
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
  Stmt& operator=(Stmt&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::exchange(o.s_, nullptr);
    }
    return *this;
  }
  ~Stmt() { reset(); }
  void reset() {
    if (s_) sqlite3_finalize(std::exchange(s_, nullptr));
  }
  sqlite3_stmt* get() const { return s_; }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// A bound parameter: NULL, text or integer.
using Param = std::variant<std::monostate, std::string, std::int64_t>;

// Prepares the first statement of `sql`. With `only_one`, a further
// statement in the rest of the text fails with "Multiple statements
// provided" (blanks and comments are accepted).
Result<Stmt, Failure> prepare(sqlite3* db, std::string_view sql, bool only_one = false);
Result<void, Failure> bind_all(sqlite3* db, sqlite3_stmt* s, const std::vector<Param>& params);
// Prepares, binds and steps through every row, calling `row` for each.
Result<void, Failure> each_row(sqlite3* db, std::string_view sql, const std::vector<Param>& params,
                               const std::function<void(sqlite3_stmt*)>& row);
// Runs a batch of SQL without results ("begin", "rollback to x; release x").
Result<void, Failure> exec(sqlite3* db, const std::string& sql);

// Column readers.
std::string text_at(sqlite3_stmt* s, int col);
std::optional<std::string> opt_text_at(sqlite3_stmt* s, int col);
std::int64_t int_at(sqlite3_stmt* s, int col);

// The cell text of a column's value (none for NULL) and the bytes it counts:
// a text's or blob's length, a number's text length.
struct CellValue {
  std::optional<std::string> text;
  std::uint64_t bytes = 0;
  bool blob = false;
  bool replaced = false;  // a text that was not UTF-8, its bad bytes shown as U+FFFD
};
CellValue cell_value(sqlite3_stmt* s, int col);

// The flags of an opened connection and of the check of a new file.
inline constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;  // 0x8042
inline constexpr int kCheckFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;                   // 0x8002
// A read-only connection opens the file read-only: query_only alone leaves
// the file open for writing, and SQLite still writes it for statements that
// are no transaction (a journal mode, a checkpoint of the log on close).
inline constexpr int kReadOnlyOpenFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;  // 0x8041

// Owns a handle until it is handed on; closes it otherwise.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using OwnedDb = std::unique_ptr<sqlite3, DbCloser>;

// Opens `path` with `flags`: extended result codes, defensive mode on,
// trusted schema off, extensions never loaded, the busy timeout, query_only
// and the read-only authorizer when read-only, then the probe of
// sqlite_schema. Any failure closes the
// handle.
Result<OwnedDb, Failure> open_checked(const std::string& path, int flags, bool read_only, bool confined = false);

}  // namespace qv::driver::sqlite
