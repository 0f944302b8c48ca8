// A thin owner of the SQLite C API: one connection, prepared statements with
// bound parameters (values never become SQL text), and column reads that
// check the stored type. Failures answer SQLite's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qv/core/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qv::store::sql {

template <class T>
using SqlResult = Result<T, std::string>;

class Stmt;

class Db {
 public:
  Db() = default;
  ~Db();
  Db(Db&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Opens read-write, creating a missing file, with URI names allowed and
  // SQLite's own mutex off: the caller serialises every use.
  static SqlResult<Db> open(const std::string& path);

  bool is_open() const noexcept { return h_ != nullptr; }
  // Runs one or more statements that take no parameters.
  SqlResult<void> exec(std::string_view sql);
  SqlResult<Stmt> prepare(std::string_view sql);
  // True when no transaction is open.
  bool autocommit() const;
  std::int64_t changes() const;
  std::string errmsg() const;
  sqlite3* raw() const noexcept { return h_; }

 private:
  explicit Db(sqlite3* h) : h_(h) {}
  sqlite3* h_ = nullptr;
};

class Stmt {
 public:
  Stmt() = default;
  ~Stmt();
  Stmt(Stmt&& o) noexcept : s_(std::exchange(o.s_, nullptr)), db_(o.db_) {}
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters count from 1 (?1, ?2, ...). Texts are bound as text.
  SqlResult<void> bind(int index, std::string_view text);
  SqlResult<void> bind(int index, std::int64_t value);
  SqlResult<void> bind_opt(int index, const std::optional<std::string>& text);  // NULL when absent
  SqlResult<void> bind_null(int index);

  // One step: true when a row stands, false when the statement is done.
  SqlResult<bool> step();
  // Steps to the end (for statements without rows).
  SqlResult<void> run();
  SqlResult<void> reset();

  // The index of a column of the result by name, or -1.
  int column_index(std::string_view name) const;

  // Typed reads: a NULL or a value of another storage type is an error, and
  // a text that is not valid UTF-8 is an error.
  SqlResult<std::string> text(int col) const;
  SqlResult<std::optional<std::string>> opt_text(int col) const;
  SqlResult<std::int64_t> integer(int col) const;
  SqlResult<std::string> text(std::string_view name) const;
  SqlResult<std::int64_t> integer(std::string_view name) const;

  sqlite3_stmt* raw() const noexcept { return s_; }

 private:
  friend class Db;
  Stmt(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  SqlResult<int> index_of(std::string_view name) const;
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
};

// True when the bytes are valid UTF-8.
bool valid_utf8(std::string_view s) noexcept;

}  // namespace qv::store::sql
