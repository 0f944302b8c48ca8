#include "qv/store/sqlite.h"

#include <sqlite3.h>

#include "messages.h"

namespace qv::store::sql {

namespace {
std::string storage_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

std::string column_label(sqlite3_stmt* s, int col) {
  const char* n = sqlite3_column_name(s, col);
  return n ? std::string(n) : std::to_string(col);
}

std::string type_error(sqlite3_stmt* s, int col, int found, std::string_view wanted) {
  return msg::column_holds(column_label(s, col), storage_name(found), wanted);
}
}  // namespace

bool valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else return false;
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

Db::~Db() {
  if (h_) sqlite3_close_v2(h_);
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (h_) sqlite3_close_v2(h_);
    h_ = std::exchange(o.h_, nullptr);
  }
  return *this;
}

SqlResult<Db> Db::open(const std::string& path) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    if (h) sqlite3_close_v2(h);
    return err(std::move(msg));
  }
  sqlite3_extended_result_codes(h, 1);
  // No schema tricks through SQL: shadow tables and the schema stay read-only.
  sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  return Db(h);
}

SqlResult<void> Db::exec(std::string_view sql) {
  std::string text(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(h_, text.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string m = msg ? msg : sqlite3_errmsg(h_);
    sqlite3_free(msg);
    return err(std::move(m));
  }
  return {};
}

SqlResult<Stmt> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  if (rc != SQLITE_OK) {
    if (s) sqlite3_finalize(s);
    return err(std::string(sqlite3_errmsg(h_)));
  }
  if (!s) return err(std::string(msg::kNoStatement));
  return Stmt(s, h_);
}

bool Db::autocommit() const { return sqlite3_get_autocommit(h_) != 0; }
std::int64_t Db::changes() const { return sqlite3_changes64(h_); }
std::string Db::errmsg() const { return h_ ? sqlite3_errmsg(h_) : std::string(msg::kDatabaseNotOpen); }

Stmt::~Stmt() {
  if (s_) sqlite3_finalize(s_);
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (s_) sqlite3_finalize(s_);
    s_ = std::exchange(o.s_, nullptr);
    db_ = o.db_;
  }
  return *this;
}

SqlResult<void> Stmt::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(s_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return err(std::string(sqlite3_errmsg(db_)));
  return {};
}

SqlResult<void> Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(s_, index, value) != SQLITE_OK) return err(std::string(sqlite3_errmsg(db_)));
  return {};
}

SqlResult<void> Stmt::bind_opt(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

SqlResult<void> Stmt::bind_null(int index) {
  if (sqlite3_bind_null(s_, index) != SQLITE_OK) return err(std::string(sqlite3_errmsg(db_)));
  return {};
}

SqlResult<bool> Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return err(std::string(sqlite3_errmsg(db_)));
}

SqlResult<void> Stmt::run() {
  for (;;) {
    auto r = step();
    if (!r) return err(std::move(r.error()));
    if (!*r) return {};
  }
}

SqlResult<void> Stmt::reset() {
  sqlite3_reset(s_);
  sqlite3_clear_bindings(s_);
  return {};
}

int Stmt::column_index(std::string_view name) const {
  int n = sqlite3_column_count(s_);
  for (int i = 0; i < n; ++i) {
    const char* c = sqlite3_column_name(s_, i);
    if (c && name == c) return i;
  }
  return -1;
}

SqlResult<int> Stmt::index_of(std::string_view name) const {
  int i = column_index(name);
  if (i < 0) return err(msg::no_column_named(name));
  return i;
}

SqlResult<std::string> Stmt::text(int col) const {
  if (col < 0 || col >= sqlite3_column_count(s_)) return err(msg::column_out_of_range(col));
  int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_TEXT) return err(type_error(s_, col, t, "text"));
  const unsigned char* p = sqlite3_column_text(s_, col);
  int len = sqlite3_column_bytes(s_, col);
  std::string v(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
  if (!valid_utf8(v)) return err(msg::column_not_utf8(column_label(s_, col)));
  return v;
}

SqlResult<std::optional<std::string>> Stmt::opt_text(int col) const {
  if (col >= 0 && col < sqlite3_column_count(s_) && sqlite3_column_type(s_, col) == SQLITE_NULL)
    return std::optional<std::string>();
  auto t = text(col);
  if (!t) return err(std::move(t.error()));
  return std::optional<std::string>(std::move(*t));
}

SqlResult<std::int64_t> Stmt::integer(int col) const {
  if (col < 0 || col >= sqlite3_column_count(s_)) return err(msg::column_out_of_range(col));
  int t = sqlite3_column_type(s_, col);
  if (t != SQLITE_INTEGER) return err(type_error(s_, col, t, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(s_, col));
}

SqlResult<std::string> Stmt::text(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return err(std::move(i.error()));
  return text(*i);
}

SqlResult<std::int64_t> Stmt::integer(std::string_view name) const {
  auto i = index_of(name);
  if (!i) return err(std::move(i.error()));
  return integer(*i);
}

}  // namespace qv::store::sql
