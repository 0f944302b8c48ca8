// Databases shared by file, connections, statements and the row cursor.
#include "library.h"

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>

#include "type_ids.h"
#include "qv/driver-duckdb/messages.h"

namespace qv::driver::duckdb {

// ---- errors ------------------------------------------------------------------------

std::string error_text(const char* raw) {
  if (!raw) return "unknown DuckDB error";
  std::string_view s(raw);
  if (!s.empty() && s.front() == '{') {
    boost::system::error_code ec;
    auto v = boost::json::parse(s, ec);
    if (!ec && v.is_object()) {
      const auto& o = v.as_object();
      const auto* type = o.if_contains("exception_type");
      const auto* message = o.if_contains("exception_message");
      if (type && message && type->is_string() && message->is_string())
        return std::string(type->as_string()) + " Error: " + std::string(message->as_string());
    }
  }
  return std::string(s);
}

AppError map_duckdb_error(const Failure& f) {
  if (f.size() >= 15 && f.starts_with("INTERRUPT Error")) return AppError::cancelled();
  return AppError::query(f);
}

// ---- shared databases ------------------------------------------------------------------

namespace {

// Two library databases on one file in one process overwrite each other's
// writes at checkpoint, so every open of a file goes through this table. A
// file's entry stays from its open until its database has finished closing:
// an entry whose database is gone means a close under way, and an opener of
// that file waits for it. The close itself (a checkpoint, maybe long) runs
// outside the lock, so opens of other files do not wait for it.
struct Registry {
  std::mutex m;
  std::condition_variable closed;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::weak_ptr<SharedDatabase>> open;
  // Per file, the shares handed to the blocking pool and not yet let go.
  std::map<std::pair<std::uint64_t, std::uint64_t>, int> leaving;
  CloseWatch watch;
};
Registry& registry() {
  static Registry r;
  return r;
}

struct ConfigHolder {
  duckdb_config c = nullptr;
  ~ConfigHolder() {
    if (c) duckdb_destroy_config(&c);
  }
};

Result<duckdb_database, AppError> open_library(const std::string& path, Access access) {
  ConfigHolder cfg;
  if (access == Access::ReadOnly) {
    if (duckdb_create_config(&cfg.c) == DuckDBError)
      return err(AppError::connection(std::string(kFailedCreateConfig), false));
    for (auto [name, value] : {std::pair{"access_mode", "READ_ONLY"}, std::pair{"enable_external_access", "false"}})
      if (duckdb_set_config(cfg.c, name, value) == DuckDBError)
        return err(AppError::connection(std::string("set ") + name + ":" + value + " error", false));
  }
  duckdb_database db = nullptr;
  char* error = nullptr;
  if (duckdb_open_ext(path.c_str(), &db, cfg.c, &error) == DuckDBError) {
    std::string text = error ? error_text(error) : "unable to open database file";
    if (error) duckdb_free(error);
    return err(AppError::connection(std::move(text), false));
  }
  return db;
}

}  // namespace

SharedDatabase::~SharedDatabase() {
  auto& r = registry();
  CloseWatch watch;
  {
    std::lock_guard l(r.m);
    watch = r.watch;
  }
  if (watch.closing) watch.closing();
  if (db) duckdb_close(&db);
  {
    std::lock_guard l(r.m);
    // Openers of this file wait while its entry is expired, so the entry is still this one.
    if (auto it = r.open.find({device, inode}); it != r.open.end() && it->second.expired()) r.open.erase(it);
  }
  r.closed.notify_all();
}

void set_close_watch(CloseWatch watch) {
  auto& r = registry();
  std::lock_guard l(r.m);
  r.watch = std::move(watch);
}

Result<std::shared_ptr<SharedDatabase>, AppError> shared_database(const std::string& path, Access access,
                                                                  std::uint64_t device, std::uint64_t inode) {
  auto& r = registry();
  // Declared before the lock: should this turn out the last share, the
  // database closes after the lock is let go, as its close takes it.
  std::shared_ptr<SharedDatabase> found;
  std::unique_lock l(r.m);
  for (bool told = false;;) {
    auto it = r.open.find({device, inode});
    if (it == r.open.end()) break;
    if ((found = it->second.lock())) {
      if (found->access == access) return found;
      if (!r.leaving.contains({device, inode})) return err(AppError::connection(std::string(kOtherAccess), false));
      // A connection with the other access is being let go; this share
      // must not be what keeps its database open, nor be let go under the lock.
      l.unlock();
      found.reset();
      l.lock();
      if (!r.leaving.contains({device, inode})) continue;
    }
    if (!told && r.watch.waiting) {
      told = true;
      auto waiting = r.watch.waiting;
      l.unlock();
      waiting();
      l.lock();
      continue;
    }
    r.closed.wait(l);
  }
  auto db = open_library(path, access);
  if (!db) return err(std::move(db.error()));
  auto made = std::make_shared<SharedDatabase>();
  made->db = *db;
  made->access = access;
  made->device = device;
  made->inode = inode;
  r.open[{device, inode}] = made;
  return made;
}

// ---- connections -----------------------------------------------------------------------

LibConnection::~LibConnection() {
  {
    std::lock_guard l(interrupt_m_);
    gone_ = true;
  }
  duckdb_disconnect(&con_);
}

void LibConnection::interrupt() {
  std::lock_guard l(interrupt_m_);
  if (!gone_) duckdb_interrupt(con_);
}

std::uint64_t LibConnection::arm() {
  std::lock_guard l(interrupt_m_);
  armed_ = next_token_++;
  return armed_;
}

void LibConnection::disarm() {
  std::lock_guard l(interrupt_m_);
  armed_ = 0;
}

void LibConnection::interrupt_armed(std::uint64_t token) {
  std::lock_guard l(interrupt_m_);
  if (!gone_ && token != 0 && armed_ == token) duckdb_interrupt(con_);
}

void let_go_on(const boost::asio::any_io_executor& pool, std::shared_ptr<LibConnection> lib) {
  if (!lib) return;
  std::pair key{lib->database().device, lib->database().inode};
  auto& r = registry();
  {
    std::lock_guard l(r.m);
    ++r.leaving[key];
  }
  // Should the job never run (the pool stopped), the share goes with it.
  struct Leaving {
    std::shared_ptr<LibConnection> lib;
    std::pair<std::uint64_t, std::uint64_t> key;
    Leaving(std::shared_ptr<LibConnection> l, std::pair<std::uint64_t, std::uint64_t> k) : lib(std::move(l)), key(k) {}
    Leaving(Leaving&& o) noexcept : lib(std::move(o.lib)), key(o.key) {
      o.key = {};
      o.moved = true;
    }
    bool moved = false;
    void done() {
      if (moved) return;
      moved = true;
      lib.reset();
      auto& r = registry();
      {
        std::lock_guard l(r.m);
        if (auto it = r.leaving.find(key); it != r.leaving.end() && --it->second == 0) r.leaving.erase(it);
      }
      r.closed.notify_all();
    }
    ~Leaving() { done(); }
  };
  boost::asio::post(pool, [leaving = Leaving(std::move(lib), key)]() mutable { leaving.done(); });
}

// ---- statements --------------------------------------------------------------------------

Result<Prepared, Failure> prepare(duckdb_connection con, std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return err(Failure("a statement cannot hold a NUL character"));
  std::string text(sql);
  duckdb_prepared_statement p = nullptr;
  if (duckdb_prepare(con, text.c_str(), &p) == DuckDBError) {
    Failure f = error_text(duckdb_prepare_error(p));
    duckdb_destroy_prepare(&p);
    return err(std::move(f));
  }
  return Prepared(p);
}

Result<void, Failure> bind_all(duckdb_prepared_statement p, const std::vector<Param>& params) {
  idx_t needed = duckdb_nparams(p);
  auto fail = [&](Failure f) -> Result<void, Failure> {
    duckdb_clear_bindings(p);
    return err(std::move(f));
  };
  if (params.size() != needed) {
    std::size_t got = params.size() < needed ? params.size() : static_cast<std::size_t>(needed) + 1;
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
                std::to_string(needed));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    idx_t at = i + 1;
    duckdb_state st = DuckDBSuccess;
    if (const auto* s = std::get_if<std::string>(&params[i]))
      st = duckdb_bind_varchar_length(p, at, s->data(), s->size());
    else if (const auto* n = std::get_if<std::int64_t>(&params[i])) st = duckdb_bind_int64(p, at, *n);
    else st = duckdb_bind_null(p, at);
    if (st == DuckDBError) {
      const char* e = duckdb_prepare_error(p);
      return fail(e ? error_text(e) : "Could not bind parameter " + std::to_string(at));
    }
  }
  return {};
}

Result<void, Failure> exec(duckdb_connection con, const std::string& sql) {
  duckdb_result r;
  duckdb_state st = duckdb_query(con, sql.c_str(), &r);
  Failure f;
  if (st == DuckDBError) f = error_text(duckdb_result_error(&r));
  duckdb_destroy_result(&r);
  if (st == DuckDBError) return err(std::move(f));
  return {};
}

// ---- types ---------------------------------------------------------------------------------

TypeHint hint_of(duckdb_logical_type t) {
  TypeHint h;
  h.id = static_cast<int>(duckdb_get_type_id(t));
  auto child = [&](duckdb_logical_type c) {
    h.children.push_back(hint_of(c));
    duckdb_destroy_logical_type(&c);
  };
  switch (h.id) {
    case DUCKDB_TYPE_DECIMAL:
      h.decimal_width = duckdb_decimal_width(t);
      h.decimal_scale = duckdb_decimal_scale(t);
      break;
    case DUCKDB_TYPE_LIST: child(duckdb_list_type_child_type(t)); break;
    case DUCKDB_TYPE_ARRAY: child(duckdb_array_type_child_type(t)); break;
    case DUCKDB_TYPE_STRUCT:
      for (idx_t i = 0, n = duckdb_struct_type_child_count(t); i < n; ++i) child(duckdb_struct_type_child_type(t, i));
      break;
    case DUCKDB_TYPE_MAP: {
      // Arrow gives a map one child: the struct of its key and its value.
      TypeHint entry;
      entry.id = DUCKDB_TYPE_STRUCT;
      auto k = duckdb_map_type_key_type(t);
      auto v = duckdb_map_type_value_type(t);
      entry.children.push_back(hint_of(k));
      entry.children.push_back(hint_of(v));
      duckdb_destroy_logical_type(&k);
      duckdb_destroy_logical_type(&v);
      entry.zoned = entry.children[0].zoned || entry.children[1].zoned;
      h.children.push_back(std::move(entry));
      break;
    }
    case DUCKDB_TYPE_UNION:
      for (idx_t i = 0, n = duckdb_union_type_member_count(t); i < n; ++i) child(duckdb_union_type_member_type(t, i));
      break;
    default: break;
  }
  h.zoned = h.id == DUCKDB_TYPE_TIME_TZ || h.id == DUCKDB_TYPE_TIMESTAMP_TZ || h.id == kTypeTimestampTzNs;
  for (const auto& c : h.children) h.zoned = h.zoned || c.zoned;
  return h;
}

// ---- the row cursor ----------------------------------------------------------------------------

Result<RowCursor, Failure> RowCursor::over(duckdb_result result, Prepared statement) {
  RowCursor c;
  c.result_ = result;
  c.has_result_ = true;
  c.statement_ = std::move(statement);
  idx_t n = duckdb_column_count(&c.result_);
  std::vector<const char*> names;
  for (idx_t i = 0; i < n; ++i) {
    const char* name = duckdb_column_name(&c.result_, i);
    c.names_.emplace_back(name ? name : "");
    c.types_.push_back(duckdb_column_logical_type(&c.result_, i));
    c.hints_.push_back(hint_of(c.types_.back()));
  }
  // DuckDB hands a VARIANT over as the bytes of its encoding, which would
  // read as another value: such a result is refused, as DuckDB 1.x did.
  for (idx_t i = 0; i < n; ++i)
    if (holds_variant(c.hints_[i])) return err(variant_refused(c.names_[i]));
  for (const auto& s : c.names_) names.push_back(s.c_str());
  c.options_ = duckdb_result_get_arrow_options(&c.result_);
  ArrowSchema schema{};
  duckdb_error_data e = duckdb_to_arrow_schema(c.options_, c.types_.data(), names.data(), n, &schema);
  // Owned before the error is looked at: a failure may leave a schema partly
  // filled in, and it is released either way.
  arrow::OwnedSchema owned(&schema);
  if (e && duckdb_error_data_has_error(e)) {
    Failure f = error_text(duckdb_error_data_message(e));
    duckdb_destroy_error_data(&e);
    return err(std::move(f));
  }
  if (e) duckdb_destroy_error_data(&e);
  auto field = arrow::read_schema(owned.raw());
  if (!field) return err(std::string(kCouldNotImportDuckDB) + field.error());
  c.field_ = std::make_shared<const arrow::Field>(std::move(*field));
  return c;
}

RowCursor::RowCursor(RowCursor&& o) noexcept
    : result_(o.result_),
      has_result_(std::exchange(o.has_result_, false)),
      statement_(std::move(o.statement_)),
      options_(std::exchange(o.options_, nullptr)),
      names_(std::move(o.names_)),
      types_(std::move(o.types_)),
      hints_(std::move(o.hints_)),
      field_(std::move(o.field_)),
      chunk_(std::move(o.chunk_)),
      own_chunk_(std::exchange(o.own_chunk_, nullptr)),
      holds_time_tz_(std::move(o.holds_time_tz_)),
      row_(o.row_),
      rows_(o.rows_),
      finished_(o.finished_) {
  o.types_.clear();
}

RowCursor::~RowCursor() {
  chunk_.reset();
  if (own_chunk_) duckdb_destroy_data_chunk(&own_chunk_);
  for (auto& t : types_) duckdb_destroy_logical_type(&t);
  if (options_) duckdb_destroy_arrow_options(&options_);
  if (has_result_) duckdb_destroy_result(&result_);
}

Result<bool, Failure> RowCursor::next_row() {
  if (chunk_ && row_ + 1 < rows_) {
    ++row_;
    return true;
  }
  chunk_.reset();
  while (!finished_) {
    if (own_chunk_) duckdb_destroy_data_chunk(&own_chunk_);
    duckdb_data_chunk dc = duckdb_fetch_chunk(result_);
    if (!dc) break;
    idx_t size = duckdb_data_chunk_get_size(dc);
    if (size == 0) {
      duckdb_destroy_data_chunk(&dc);
      break;
    }
    ArrowArray raw{};
    duckdb_error_data e = duckdb_data_chunk_to_arrow(options_, dc, &raw);
    if (holds_time_tz_.empty()) {
      holds_time_tz_.resize(hints_.size());
      for (std::size_t col = 0; col < hints_.size(); ++col) holds_time_tz_[col] = holds_time_tz(hints_[col]);
    }
    if (std::find(holds_time_tz_.begin(), holds_time_tz_.end(), true) != holds_time_tz_.end()) own_chunk_ = dc;
    else duckdb_destroy_data_chunk(&dc);
    if (e && duckdb_error_data_has_error(e)) {
      Failure f = error_text(duckdb_error_data_message(e));
      duckdb_destroy_error_data(&e);
      if (raw.release) raw.release(&raw);
      return err(std::move(f));
    }
    if (e) duckdb_destroy_error_data(&e);
    auto imported = arrow::import_array(field_, &raw);
    if (!imported) return err(std::string(kCouldNotImportDuckDB) + imported.error());
    if (imported->view().children().size() != names_.size())
      return err(Failure("Could not import DuckDB Arrow array: the chunk's columns differ from the result's"));
    rows_ = imported->view().length();
    if (rows_ == 0) continue;
    chunk_.emplace(std::move(*imported));
    row_ = 0;
    return true;
  }
  if (own_chunk_) duckdb_destroy_data_chunk(&own_chunk_);
  const char* e = duckdb_result_error(&result_);
  if (e) return err(error_text(e));
  finished_ = true;
  return false;
}

Result<const arrow::ArrayView*, Failure> RowCursor::column_view(std::size_t col) const {
  if (col >= names_.size()) return err(std::string(kInvalidColumnIndex) + std::to_string(col));
  if (!chunk_) return err(Failure("there is no current row"));
  return &chunk_->view().children()[col];
}

namespace {
void collect_time_tz(duckdb_vector vec, idx_t row, const TypeHint& h, std::vector<std::uint64_t>& out);
}  // namespace

Result<CellValue, Failure> RowCursor::value_at(std::size_t col) const {
  auto v = column_view(col);
  if (!v) return err(v.error());
  if (own_chunk_ && col < holds_time_tz_.size() && holds_time_tz_[col]) {
    std::vector<std::uint64_t> times;
    collect_time_tz(duckdb_data_chunk_get_vector(own_chunk_, col), static_cast<idx_t>(row_), hints_[col], times);
    ZonedTimes zt{&times, 0};
    return value_of_slot(**v, chunk_->view().struct_slot(row_), hints_[col], &zt);
  }
  return value_of_slot(**v, chunk_->view().struct_slot(row_), hints_[col]);
}

namespace {
std::string kind_name(const CellValue& v) {
  static const char* const names[] = {"NULL", "BOOLEAN", "INTEGER",  "DECIMAL", "FLOAT", "TIMESTAMP",
                                      "DATE", "TIME",    "INTERVAL", "VARCHAR", "BLOB",  "ENUM",
                                      "LIST", "STRUCT",  "MAP",      "UNION"};
  return names[v.value.index()];
}
}  // namespace

Result<std::optional<std::string>, Failure> RowCursor::optional_text_at(std::size_t col) const {
  auto v = value_at(col);
  if (!v) return err(v.error());
  if (std::holds_alternative<CellValue::Null>(v->value)) return std::optional<std::string>();
  if (auto* t = std::get_if<CellValue::Text>(&v->value)) return std::optional<std::string>(std::move(t->value));
  if (auto* t = std::get_if<CellValue::Enum>(&v->value)) return std::optional<std::string>(std::move(t->value));
  return err(std::string(kInvalidColumnType) + kind_name(*v) + " at index: " + std::to_string(col) +
             ", name: " + names_[col]);
}

Result<std::string, Failure> RowCursor::text_at(std::size_t col) const {
  auto v = optional_text_at(col);
  if (!v) return err(v.error());
  if (!*v) return err(std::string(kInvalidColumnTypeNULL) + std::to_string(col) + ", name: " + names_[col]);
  return std::move(**v);
}

Result<std::optional<std::int64_t>, Failure> RowCursor::optional_integer_at(std::size_t col) const {
  auto v = value_at(col);
  if (!v) return err(v.error());
  if (std::holds_alternative<CellValue::Null>(v->value)) return std::optional<std::int64_t>();
  const auto* i = std::get_if<CellValue::Integer>(&v->value);
  if (!i)
    return err(std::string(kInvalidColumnType) + kind_name(*v) + " at index: " + std::to_string(col) +
               ", name: " + names_[col]);
  if (i->value > INT64_MAX || i->value < INT64_MIN)
    return err(std::string(kValueAtIndex) + std::to_string(col) + " does not fit a 64-bit integer");
  return std::optional<std::int64_t>(static_cast<std::int64_t>(i->value));
}

Result<std::int64_t, Failure> RowCursor::integer_at(std::size_t col) const {
  auto v = optional_integer_at(col);
  if (!v) return err(v.error());
  if (!*v) return err(std::string(kInvalidColumnTypeNULL) + std::to_string(col) + ", name: " + names_[col]);
  return **v;
}

Result<bool, Failure> RowCursor::boolean_at(std::size_t col) const {
  auto v = value_at(col);
  if (!v) return err(v.error());
  if (const auto* b = std::get_if<CellValue::Boolean>(&v->value)) return b->value;
  if (const auto* i = std::get_if<CellValue::Integer>(&v->value)) {
    if (i->value < -128 || i->value > 127)
      return err(std::string(kValueAtIndex) + std::to_string(col) + " does not fit an 8-bit integer");
    return i->value != 0;
  }
  return err(std::string(kInvalidColumnType) + kind_name(*v) + " at index: " + std::to_string(col) +
             ", name: " + names_[col]);
}

namespace {

// DuckDB's TIME WITH TIME ZONE values of one slot of `vec`, in the order the
// Arrow renderer meets them: list items in order, struct members in order,
// a map's key before its value, a union's one member; nothing under a NULL.
void collect_time_tz(duckdb_vector vec, idx_t row, const TypeHint& h, std::vector<std::uint64_t>& out) {
  if (!vec || !holds_time_tz(h)) return;
  std::uint64_t* validity = duckdb_vector_get_validity(vec);
  if (validity && !duckdb_validity_row_is_valid(validity, row)) return;
  switch (h.id) {
    case DUCKDB_TYPE_TIME_TZ: out.push_back(static_cast<const std::uint64_t*>(duckdb_vector_get_data(vec))[row]); break;
    case DUCKDB_TYPE_LIST:
    case DUCKDB_TYPE_MAP: {
      const auto entry = static_cast<const duckdb_list_entry*>(duckdb_vector_get_data(vec))[row];
      duckdb_vector child = duckdb_list_vector_get_child(vec);
      for (idx_t k = 0; k < entry.length; ++k) collect_time_tz(child, entry.offset + k, h.children[0], out);
      break;
    }
    case DUCKDB_TYPE_ARRAY: {
      duckdb_logical_type t = duckdb_vector_get_column_type(vec);
      const idx_t size = duckdb_array_type_array_size(t);
      duckdb_destroy_logical_type(&t);
      duckdb_vector child = duckdb_array_vector_get_child(vec);
      for (idx_t k = 0; k < size; ++k) collect_time_tz(child, row * size + k, h.children[0], out);
      break;
    }
    case DUCKDB_TYPE_STRUCT:
      for (std::size_t k = 0; k < h.children.size(); ++k)
        collect_time_tz(duckdb_struct_vector_get_child(vec, k), row, h.children[k], out);
      break;
    case DUCKDB_TYPE_UNION: {
      // A union is a struct of its tag and then its members.
      const auto tag =
          static_cast<const std::uint8_t*>(duckdb_vector_get_data(duckdb_struct_vector_get_child(vec, 0)))[row];
      if (tag < h.children.size())
        collect_time_tz(duckdb_struct_vector_get_child(vec, tag + 1), row, h.children[tag], out);
      break;
    }
    default: break;
  }
}

}  // namespace

bool holds_variant(const TypeHint& h) {
  if (h.id == kTypeVariant) return true;
  for (const auto& c : h.children)
    if (holds_variant(c)) return true;
  return false;
}

bool holds_time_tz(const TypeHint& h) {
  if (h.id == DUCKDB_TYPE_TIME_TZ) return true;
  for (const auto& c : h.children)
    if (holds_time_tz(c)) return true;
  return false;
}

bool RowCursor::render_at(std::size_t col, std::string& out) const {
  const arrow::ArrayView& v = chunk_->view().children()[col];
  if (own_chunk_ && col < holds_time_tz_.size() && holds_time_tz_[col]) {
    std::vector<std::uint64_t> times;
    collect_time_tz(duckdb_data_chunk_get_vector(own_chunk_, col), static_cast<idx_t>(row_), hints_[col], times);
    ZonedTimes zt{&times, 0};
    return render_slot(v, chunk_->view().struct_slot(row_), hints_[col], hints_[col].zoned, out, &zt);
  }
  return render_slot(v, chunk_->view().struct_slot(row_), hints_[col], hints_[col].zoned, out);
}

Result<RowCursor, Failure> query_rows(duckdb_connection con, std::string_view sql, const std::vector<Param>& params) {
  auto p = prepare(con, sql);
  if (!p) return err(std::move(p.error()));
  if (auto b = bind_all(p->get(), params); !b) return err(std::move(b.error()));
  duckdb_result r;
  if (duckdb_execute_prepared(p->get(), &r) == DuckDBError) {
    Failure f = error_text(duckdb_result_error(&r));
    duckdb_destroy_result(&r);
    return err(std::move(f));
  }
  return RowCursor::over(r, std::move(*p));
}

}  // namespace qv::driver::duckdb
