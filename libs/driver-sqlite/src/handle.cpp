#include "handle.h"

#include "qv/driver-sqlite/sqlite.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::sqlite {

std::string sqlite_error_message(const Failure& f) {
  if (f.primary() == SQLITE_CANTOPEN) return "unable to open database file";
  return f.message;
}

AppError app_error(const Failure& f) {
  if (f.interrupted()) return AppError::cancelled();
  return AppError::query(sqlite_error_message(f));
}

Failure failure_of(sqlite3* db, int rc, bool running) {
  Failure f;
  f.code = rc;
  const char* m = db ? sqlite3_errmsg(db) : nullptr;
  // The handle's message belongs to its last call; when that call did not
  // fail with this code (a finalize after a failed step), SQLite's generic
  // words for the code are used.
  if (db && (sqlite3_extended_errcode(db) & 0xff) != (rc & 0xff)) m = nullptr;
  f.message = m ? m : sqlite3_errstr(rc);
  f.running = running;
  return f;
}

Handle::~Handle() {
  {
    std::lock_guard l(interrupt_m_);
    interrupt_db_ = nullptr;
  }
  sqlite3_close_v2(db_);
}

void Handle::interrupt() {
  std::lock_guard l(interrupt_m_);
  if (interrupt_db_) sqlite3_interrupt(interrupt_db_);
}

Result<Stmt, Failure> prepare(sqlite3* db, std::string_view sql, bool only_one) {
  if (sql.size() > 2147483647u) return err(Failure{SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG), false});
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), 0, &raw, &tail);
  Stmt st(raw);
  if (rc != SQLITE_OK) return err(failure_of(db, rc));
  if (!only_one) return st;
  const char* end = sql.data() + sql.size();
  while (tail && tail < end) {
    sqlite3_stmt* more = nullptr;
    const char* next = nullptr;
    rc = sqlite3_prepare_v3(db, tail, static_cast<int>(end - tail), 0, &more, &next);
    Stmt extra(more);
    if (rc != SQLITE_OK) return err(failure_of(db, rc));
    if (extra) return err(Failure{-1, "Multiple statements provided", false});
    if (!next || next == tail) break;
    tail = next;
  }
  return st;
}

Result<void, Failure> bind_all(sqlite3* db, sqlite3_stmt* s, const std::vector<Param>& params) {
  int i = 1;
  for (const auto& p : params) {
    int rc = SQLITE_OK;
    if (auto* t = std::get_if<std::string>(&p))
      rc = sqlite3_bind_text64(s, i, t->data(), t->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else if (auto* n = std::get_if<std::int64_t>(&p)) rc = sqlite3_bind_int64(s, i, *n);
    else rc = sqlite3_bind_null(s, i);
    if (rc != SQLITE_OK) return err(failure_of(db, rc, true));
    ++i;
  }
  return {};
}

Result<void, Failure> each_row(sqlite3* db, std::string_view sql, const std::vector<Param>& params,
                               const std::function<void(sqlite3_stmt*)>& row) {
  auto st = prepare(db, sql);
  if (!st) return err(std::move(st.error()));
  if (auto b = bind_all(db, st->get(), params); !b) return b;
  for (;;) {
    int rc = sqlite3_step(st->get());
    if (rc == SQLITE_ROW) {
      row(st->get());
      continue;
    }
    if (rc == SQLITE_DONE) return {};
    return err(failure_of(db, rc, true));
  }
}

Result<void, Failure> exec(sqlite3* db, const std::string& sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Failure f;
  f.code = sqlite3_extended_errcode(db);
  if ((f.code & 0xff) != (rc & 0xff)) f.code = rc;
  f.message = msg ? msg : sqlite3_errstr(rc);
  f.running = true;
  sqlite3_free(msg);
  return err(std::move(f));
}

std::string text_at(sqlite3_stmt* s, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  int n = sqlite3_column_bytes(s, col);
  return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::optional<std::string> opt_text_at(sqlite3_stmt* s, int col) {
  if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
  return text_at(s, col);
}

std::int64_t int_at(sqlite3_stmt* s, int col) { return sqlite3_column_int64(s, col); }

CellValue cell_value(sqlite3_stmt* s, int col) {
  CellValue v;
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_NULL: return v;
    case SQLITE_INTEGER: v.text = std::to_string(sqlite3_column_int64(s, col)); break;
    case SQLITE_FLOAT: v.text = real_text(sqlite3_column_double(s, col)); break;
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, col));
      v.text = utf8_lossy(std::string_view(p ? p : "", p ? n : 0));
      v.bytes = n;
      v.replaced = v.text->size() != n || v.text->compare(0, n, p ? p : "", n) != 0;
      return v;
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(s, col));
      auto n = static_cast<std::size_t>(sqlite3_column_bytes(s, col));
      v.text = blob_text(std::string_view(p ? p : "", p ? n : 0));
      v.bytes = n;
      v.blob = true;
      return v;
    }
  }
  v.bytes = v.text ? v.text->size() : 0;
  return v;
}

namespace {

bool names(const char* name, std::string_view wanted) { return name && qv::text::ascii_iequals(name, wanted); }

// A confined connection may not reach another file: ATTACH (and VACUUM INTO,
// which attaches its target) and DETACH are denied outright.
int confined_authorizer(void*, int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

// A read-only connection writes no other file either: VACUUM INTO writes its
// target even from a file opened read-only. Nor may a statement take back
// the connection's own guards: SQLite sets these pragmas while it prepares a
// statement, so a text that is only prepared, never run (the plan of the
// statement before it, a result's columns), would already turn them off.
// (It denies all the confined one denies.)
int read_only_authorizer(void*, int action, const char* a1, const char* a2, const char*, const char*) {
  if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && a2 && (names(a1, "query_only") || names(a1, "trusted_schema"))) return SQLITE_DENY;
  return SQLITE_OK;
}

}  // namespace

void Handle::keep_read_only(sqlite3* db) {
  // A pragma that could not be set leaves the session layer's refusals.
  (void)exec(db, "pragma query_only = 1");
  sqlite3_set_authorizer(db, read_only_authorizer, nullptr);
}

Result<OwnedDb, Failure> open_checked(const std::string& path, int flags, bool read_only, bool confined) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  OwnedDb db(raw);
  if (rc != SQLITE_OK) {
    Failure f = failure_of(raw, rc);
    return err(std::move(f));
  }
  sqlite3_extended_result_codes(raw, 1);
  // Hardened for files of unknown origin: no writes to the schema by hand,
  // no functions with side effects run from the schema, no extensions.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if ((rc = sqlite3_busy_timeout(raw, kBusyTimeoutMs)) != SQLITE_OK) return err(failure_of(raw, rc));
  if (confined) {
    // The engine runs inside this program, so another file reached from here
    // is this machine's file: no database beside the main one, and the
    // authorizer refuses the statements that would reach one.
    sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
    sqlite3_set_authorizer(raw, confined_authorizer, nullptr);
  }
  if (read_only) {
    if (auto r = exec(raw, "pragma query_only = 1"); !r) return err(std::move(r.error()));
    sqlite3_set_authorizer(raw, read_only_authorizer, nullptr);
  }
  auto probe = each_row(raw, "select count(*) from sqlite_schema", {}, [](sqlite3_stmt*) {});
  if (!probe) return err(std::move(probe.error()));
  return db;
}

}  // namespace qv::driver::sqlite
