// Editable results: the judgement of a result's statement from the facts of
// the one relation behind it, the preview of an edit set as SQL, and its
// application row by row under savepoints with a report per row. Also the
// insert target of a result, which reads the same facts.
#include "connection.h"
#include "marker.h"
#include "qv/core/ascii_case.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/hex_text.h"
#include "qv/driver/sql_names.h"
#include "messages.h"

namespace qv::driver::sqlite {

namespace {

constexpr int kSqliteGrammar = 1;
constexpr std::string_view kApply = "quorvantel_apply";
constexpr std::string_view kEdit = "quorvantel_edit";

bool is_integer_word(std::string_view t) { return qv::text::ascii_iequals(t, "integer"); }

EditRefusal to_driver(const sqltext::EditRefusal& r) { return EditRefusal{static_cast<RefusalCode>(r.code), r.detail}; }

Editability to_driver(const sqltext::Editability& e) {
  if (const auto* r = std::get_if<sqltext::EditRefusal>(&e)) return Editability{to_driver(*r)};
  const auto& s = std::get<sqltext::EditableResult>(e);
  EditableResult d;
  d.relation = s.relation;
  d.row_security = s.row_security;
  d.key = s.key;
  for (const auto& c : s.columns) {
    ColumnEdit ce;
    ce.index = c.index;
    ce.attnum = c.attnum;
    ce.name = c.name;
    ce.writable = c.writable;
    if (c.reason) ce.reason = static_cast<RefusalCode>(*c.reason);
    d.columns.push_back(std::move(ce));
  }
  d.required = s.required;
  if (s.insert_refusal) d.insert_refusal = to_driver(*s.insert_refusal);
  if (s.delete_refusal) d.delete_refusal = to_driver(*s.delete_refusal);
  return Editability{std::move(d)};
}

sqltext::SqliteFacts to_sqltext(const RelationFacts& f) {
  sqltext::SqliteFacts s;
  switch (f.relation_kind) {
    case RelationKind::Table: s.kind = sqltext::SqliteRelationKind::Table; break;
    case RelationKind::View: s.kind = sqltext::SqliteRelationKind::View; break;
    case RelationKind::Virtual: s.kind = sqltext::SqliteRelationKind::Virtual; break;
    case RelationKind::Other: s.kind = sqltext::SqliteRelationKind::Other; break;
    case RelationKind::Missing: s.kind = sqltext::SqliteRelationKind::NotFound; break;
  }
  s.without_rowid = f.without_rowid;
  for (const auto& c : f.columns)
    s.columns.push_back(sqltext::SqliteColumnFacts{c.name, c.key_position, c.is_generated, c.not_null, c.filled});
  return s;
}

EditFailure failure_from_error(std::uint32_t row, const Failure& f) {
  return EditFailure{row, EditFailureKind::Rejected, std::nullopt,
                     f.interrupted() ? display_app_error(AppError::cancelled()) : sqlite_error_message(f)};
}

// Every row of the set listed as failed: its own failure, or the
// transaction's loss.
EditReport reset_edit_report(const EditReport& report, const std::vector<RowEdit>& rows) {
  EditReport out;
  for (const auto& r : rows) {
    const EditFailure* own = nullptr;
    for (const auto& f : report.failed)
      if (f.row == r.row) own = &f;
    if (own) out.failed.push_back(*own);
    else
      out.failed.push_back(EditFailure{r.row, EditFailureKind::TransactionGone, std::nullopt,
                                       "the transaction this set was applying in was discarded"});
  }
  return out;
}

std::string named(std::string_view pattern_before, std::string_view name, std::string_view after = {}) {
  std::string s(pattern_before);
  s += name;
  s += after;
  return s;
}

// Closes the set: release or commit when it went through, roll back when it
// failed. A commit that fails is rolled back, so that a later commit cannot
// keep rows of a set that reported failure.
Result<void, Failure> finish_edit_set(sqlite3* db, bool join, bool failed) {
  if (join) {
    if (!failed) return exec(db, named("release ", kApply));
    return exec(db, named("rollback to ", kApply, "; ") + named("release ", kApply));
  }
  if (failed) return exec(db, "rollback");
  auto c = exec(db, "commit");
  if (!c && !sqlite3_get_autocommit(db)) (void)exec(db, "rollback");
  return c;
}

struct RowRun {
  std::size_t returned = 0;
  std::vector<Cell> first;
};

// A blob column's value written as "\x" and hexadecimal digits (how this
// driver shows a blob) is bound as the bytes it stands for; as a text it
// would be kept as those characters, and a blob key or compared blob would
// find no row. Any other value stays a text.
Result<void, Failure> bind_row(sqlite3* db, sqlite3_stmt* s, const RowStatement& st) {
  for (std::size_t i = 0; i < st.params.size(); ++i) {
    const auto& p = st.params[i];
    const int at = static_cast<int>(i + 1);
    int rc;
    if (!p) rc = sqlite3_bind_null(s, at);
    else if (auto bytes = i < st.blobs.size() && st.blobs[i] ? bytes_of_hex(*p, "\\x") : std::nullopt)
      rc = sqlite3_bind_blob64(s, at, bytes->data(), bytes->size(), SQLITE_TRANSIENT);
    else rc = sqlite3_bind_text64(s, at, p->data(), p->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return err(failure_of(db, rc, true));
  }
  return {};
}

// Per column of the statement's result, whether it is declared a blob.
std::vector<bool> blob_columns_of(sqlite3* db, const std::string& sql) {
  std::vector<bool> out;
  auto prepared = prepare(db, sql);
  if (!prepared) return out;
  const int n = sqlite3_column_count(prepared->get());
  for (int i = 0; i < n; ++i) {
    const char* decl = sqlite3_column_decltype(prepared->get(), i);
    out.push_back(decl && value_class_of_declared_type(std::string_view(decl)) == ValueClass::Binary);
  }
  return out;
}

Result<RowRun, Failure> run_row(sqlite3* db, const RowStatement& st, std::size_t result_columns) {
  auto prepared = prepare(db, st.sql);
  if (!prepared) return err(std::move(prepared.error()));
  if (auto b = bind_row(db, prepared->get(), st); !b) return err(std::move(b.error()));
  RowRun run;
  for (;;) {
    int rc = sqlite3_step(prepared->get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return err(failure_of(db, rc, true));
    if (run.returned++ == 0) {
      int n = sqlite3_column_count(prepared->get());
      for (std::size_t i = 0; i < result_columns; ++i)
        run.first.push_back(static_cast<int>(i) < n ? cell_value(prepared->get(), static_cast<int>(i)).text
                                                    : std::nullopt);
    }
  }
  return run;
}

Result<EditableResult, AppError> editable_or_refuse(sqlite3* db, const std::string& sql, const EditSet& set) {
  auto judged = judge_sqlite_result(db, sql);
  if (!judged) return err(app_error(judged.error()));
  if (!is_editable(*judged)) return err(AppError::query(std::string(msg::kResultNotEditable)));
  auto& er = std::get<EditableResult>(judged->value);
  if (auto refusal = check_row_edit(er, set.rows, "the file")) return err(std::move(*refusal));
  return std::move(er);
}

}  // namespace

Result<RelationFacts, Failure> read_relation_facts(sqlite3* db, const std::string& sql,
                                                   const sqltext::EditSource& source) {
  RelationFacts facts;
  std::optional<std::string> by_table, first_db;
  {
    auto prepared = prepare(db, sql);
    if (!prepared) return err(std::move(prepared.error()));
    sqlite3_stmt* s = prepared->get();
    int n = s ? sqlite3_column_count(s) : 0;
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(s, i);
      const char* dbn = sqlite3_column_database_name(s, i);
      const char* table = sqlite3_column_table_name(s, i);
      facts.result_columns.push_back(name ? name : "");
      if (dbn && !first_db) first_db = dbn;
      if (dbn && table && !by_table && qv::text::ascii_iequals(table, source.name)) by_table = dbn;
    }
  }  // finalized before the catalogue is read
  std::string schema = by_table ? *by_table : source.schema ? *source.schema : first_db ? *first_db : "main";
  bool found = false;
  // SQLite matches names ignoring the case of ASCII letters alone, as nocase
  // compares.
  auto r = each_row(
      db, "select type, wr from pragma_table_list where schema = ?1 collate nocase and name = ?2 collate nocase",
      {schema, source.name}, [&](sqlite3_stmt* s) {
        if (found) return;
        found = true;
        std::string type = text_at(s, 0);
        facts.relation_kind = type == "table"     ? RelationKind::Table
                              : type == "view"    ? RelationKind::View
                              : type == "virtual" ? RelationKind::Virtual
                                                  : RelationKind::Other;
        facts.without_rowid = int_at(s, 1) != 0;
      });
  if (!r) return err(std::move(r.error()));
  if (!found) facts.relation_kind = RelationKind::Missing;
  if (facts.relation_kind != RelationKind::Table) return facts;
  std::vector<std::string> types;
  std::vector<bool> has_default;
  r = each_row(db,
               "select name, pk, hidden, \"notnull\", dflt_value is not null, type from pragma_table_xinfo(?1, ?2) "
               "where hidden <> 1 order by cid",
               {source.name, schema}, [&](sqlite3_stmt* s) {
                 ColumnFact c;
                 c.name = text_at(s, 0);
                 std::int64_t pk = int_at(s, 1);
                 c.key_position = static_cast<std::uint16_t>(pk < 0 ? 0 : pk > 65535 ? 65535 : pk);
                 auto hidden = int_at(s, 2);
                 c.is_generated = hidden == 2 || hidden == 3;
                 c.not_null = int_at(s, 3) != 0;
                 has_default.push_back(int_at(s, 4) != 0);
                 types.push_back(text_at(s, 5));
                 facts.columns.push_back(std::move(c));
               });
  if (!r) return err(std::move(r.error()));
  std::size_t keyed = 0;
  for (const auto& c : facts.columns)
    if (c.key_position != 0) ++keyed;
  for (std::size_t i = 0; i < facts.columns.size(); ++i) {
    auto& c = facts.columns[i];
    bool rowid_alias = keyed == 1 && c.key_position == 1 && !facts.without_rowid && is_integer_word(types[i]);
    c.filled = c.is_generated || has_default[i] || rowid_alias;
  }
  return facts;
}

Result<Editability, Failure> judge_sqlite_result(sqlite3* db, const std::string& sql) {
  auto source = sqltext::resolve_edit_source(kSqliteGrammar, sql);
  if (std::holds_alternative<sqltext::RefusalCode>(source))
    return to_driver(sqltext::assess_sqlite_editability(source, {}, {}));
  auto facts = read_relation_facts(db, sql, std::get<sqltext::EditSource>(source));
  if (!facts) return err(std::move(facts.error()));
  return to_driver(sqltext::assess_sqlite_editability(source, to_sqltext(*facts), facts->result_columns));
}

Answer<Editability> SqliteConnection::editability(std::string sql) {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  auto judged = judge_sqlite_result(h_->db(), sql);
  if (!judged) co_return err(app_error(judged.error()));
  co_return std::move(*judged);
}

Answer<std::vector<std::string>> SqliteConnection::render_edits(std::string sql, EditSet set) {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  auto er = editable_or_refuse(h_->db(), sql, set);
  if (!er) co_return err(std::move(er.error()));
  const std::vector<bool> blobs = blob_columns_of(h_->db(), sql);
  std::vector<std::string> out;
  for (const auto& row : set.rows)
    if (auto st = render_row_statement(*er, row, &blobs))
      out.push_back(inline_parameters(st->sql, st->params, st->blobs));
  co_return out;
}

Answer<EditReport> SqliteConnection::write_edits(const EditRequest& request) {
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  sqlite3* db = h_->db();
  const auto& rows = request.set.rows;
  auto er = editable_or_refuse(db, request.sql, request.set);
  if (!er) co_return err(std::move(er.error()));
  bool join = request.in_transaction;
  if (join) {
    if (sqlite3_get_autocommit(db)) co_return err(AppError::query(std::string(msg::kSetWasJoinTransaction)));
    if (auto r = exec(db, named("savepoint ", kApply)); !r) co_return err(app_error(r.error()));
  } else {
    if (auto r = exec(db, "begin"); !r) co_return err(app_error(r.error()));
  }
  if (!rows.empty()) {
    if (auto r = exec(db, named("savepoint ", kEdit)); !r) {
      // Undo what was just opened: nothing has been written under it.
      (void)finish_edit_set(db, join, true);
      co_return err(app_error(r.error()));
    }
  }
  const std::vector<bool> blobs = blob_columns_of(db, request.sql);
  EditReport report;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowEdit& row = rows[i];
    auto st = render_row_statement(*er, row, &blobs);
    if (!st) continue;
    bool failed = false;
    auto run = run_row(db, *st, er->columns.size());
    if (!run) {
      failed = true;
      report.failed.push_back(failure_from_error(row.row, run.error()));
    } else if (run->returned == 1) {
      if (row.action == EditAction::Delete) {
        report.deleted.push_back(row.row);
      } else {
        EditApplied a;
        a.row = row.row;
        for (const auto& c : er->columns) a.columns.push_back(c.index);
        a.values = std::move(run->first);
        report.applied.push_back(std::move(a));
      }
    } else if (run->returned > 1) {
      failed = true;
      report.failed.push_back(EditFailure{row.row, EditFailureKind::TooManyRows, std::nullopt,
                                          std::to_string(run->returned) + " rows answered one key"});
    } else {
      failed = true;
      if (row.action == EditAction::Insert)
        report.failed.push_back(EditFailure{row.row, EditFailureKind::Rejected, std::nullopt,
                                            "the added row was discarded by the relation"});
      else
        report.failed.push_back(
            EditFailure{row.row, EditFailureKind::RowGone, std::nullopt, "no row answered this key"});
    }
    if (sqlite3_get_autocommit(db)) co_return reset_edit_report(report, rows);
    std::string batch;
    if (failed) batch += named("rollback to ", kEdit, "; ");
    batch += named("release ", kEdit);
    if (i + 1 < rows.size()) batch += named("; savepoint ", kEdit);
    if (auto b = exec(db, batch); !b) {
      auto fin = finish_edit_set(db, join, true);
      co_return err(app_error(fin ? b.error() : fin.error()));
    }
  }
  if (auto fin = finish_edit_set(db, join, false); !fin) co_return err(app_error(fin.error()));
  co_return report;
}

Answer<std::optional<InsertTarget>> SqliteConnection::insert_script(std::string sql) {
  auto source = sqltext::resolve_edit_source(kSqliteGrammar, sql);
  if (!std::holds_alternative<sqltext::EditSource>(source)) co_return std::optional<InsertTarget>{};
  const auto& src = std::get<sqltext::EditSource>(source);
  auto g = co_await take_lock(*h_);
  if (!g) co_return err(std::move(g.error()));
  auto facts = read_relation_facts(h_->db(), sql, src);
  if (!facts) co_return err(app_error(facts.error()));
  if (facts->relation_kind != RelationKind::Table) co_return std::optional<InsertTarget>{};
  InsertTarget t;
  t.relation = sqltext::quote_qualified_name(src);
  // sqlite3 drops the CR of a CR LF inside a literal it reads line by line.
  t.literal = LiteralKind::CharCodeText;
  // A blob is shown as "\x" and hexadecimal digits, which as a text would be
  // stored as that text: it is written as X'...' instead.
  t.binary_literal = LiteralKind::BackslashHex;
  for (const auto& name : facts->result_columns) {
    const ColumnFact* found = nullptr;
    for (const auto& c : facts->columns)
      if (c.name == name) found = &c;
    if (!found || found->is_generated) co_return std::optional<InsertTarget>{};
    t.columns.push_back(quote_identifier(found->name));
  }
  // An untyped column, a NUMERIC one or a STRICT table's ANY column holds
  // integers, reals, texts and blobs side by side, and a TEXT column blobs
  // beside its texts: the rows are read with each value's class.
  t.marked_select = marked_select_list(t.columns);
  co_return std::optional<InsertTarget>(std::move(t));
}

namespace {
const ColumnEdit* edit_column(const EditableResult& r, std::uint32_t index) {
  for (const auto& c : r.columns)
    if (c.index == index) return &c;
  return nullptr;
}
std::string column_sql(const EditableResult& r, std::uint32_t index) {
  const ColumnEdit* c = edit_column(r, index);
  return quote_identifier(c ? c->name : std::string());
}
std::string returning(const EditableResult& r) {
  std::string out;
  for (const auto& c : r.columns) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(c.name);
  }
  return out;
}
// Adds a parameter holding the value of the result column `column`.
struct Placeholders {
  RowStatement& st;
  const std::vector<bool>* blob_columns;
  std::string operator()(std::uint32_t column, Cell value) const {
    st.params.push_back(std::move(value));
    if (blob_columns) st.blobs.push_back(column < blob_columns->size() && (*blob_columns)[column]);
    return "?" + std::to_string(st.params.size());
  }
};
std::string key_conditions(const EditableResult& r, const RowEdit& row, const Placeholders& placeholder) {
  std::string out;
  for (std::size_t k = 0; k < r.key.size(); ++k) {
    if (!out.empty()) out += " and ";
    out += column_sql(r, r.key[k]) + " = " + placeholder(r.key[k], k < row.key.size() ? row.key[k] : Cell());
  }
  return out;
}
}  // namespace

std::optional<RowStatement> render_row_statement(const EditableResult& r, const RowEdit& row,
                                                 const std::vector<bool>* blob_columns) {
  RowStatement st;
  const Placeholders placeholder{st, blob_columns};
  switch (row.action) {
    case EditAction::Update: {
      if (row.cells.empty()) return std::nullopt;
      std::string sets;
      for (const auto& cell : row.cells) {
        if (!sets.empty()) sets += ", ";
        if (cell.expression)
          sets += column_sql(r, cell.column) + " = " + (cell.value ? *cell.value : std::string("null"));
        else sets += column_sql(r, cell.column) + " = " + placeholder(cell.column, cell.value);
      }
      std::string where = key_conditions(r, row, placeholder);
      for (const auto& cell : row.cells) {
        if (!cell.compare) continue;
        if (!where.empty()) where += " and ";
        where += column_sql(r, cell.column) + " is " + placeholder(cell.column, cell.old);
      }
      st.sql = "update " + r.relation + " set " + sets + " where " + where + " returning " + returning(r);
      return st;
    }
    case EditAction::Insert: {
      std::string middle;
      if (row.cells.empty()) {
        middle = "default values";
      } else {
        std::string cols, vals;
        for (const auto& cell : row.cells) {
          if (!cols.empty()) {
            cols += ", ";
            vals += ", ";
          }
          cols += column_sql(r, cell.column);
          vals += placeholder(cell.column, cell.value);
        }
        middle = "(" + cols + ") values (" + vals + ")";
      }
      st.sql = "insert into " + r.relation + " " + middle + " returning " + returning(r);
      return st;
    }
    case EditAction::Delete: {
      std::string where = key_conditions(r, row, placeholder);
      st.sql = "delete from " + r.relation + " where " + where + " returning " + returning(r);
      return st;
    }
  }
  return std::nullopt;
}

std::string inline_parameters(std::string_view sql, const std::vector<Cell>& params, const std::vector<bool>& blobs) {
  std::string out;
  out.reserve(sql.size());
  std::size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '"' || c == '\'') {
      std::size_t close = sql.find(c, i + 1);
      std::size_t end = close == std::string_view::npos ? sql.size() : close + 1;
      out.append(sql.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '?') {
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] >= '0' && sql[j] <= '9') ++j;
      std::string_view digits = sql.substr(i + 1, j - i - 1);
      std::uint64_t n = 0;
      bool fits = !digits.empty() && digits.size() <= 18;
      if (fits) std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (fits && n >= 1 && n <= params.size()) {
        const Cell& v = params[n - 1];
        const bool blob = n - 1 < blobs.size() && blobs[n - 1] && v && bytes_of_hex(*v, "\\x");
        if (!v) {
          out += "null";
        } else if (blob) {
          out += "X'" + v->substr(2) + "'";
        } else {
          out += '\'';
          for (char ch : *v) {
            if (ch == '\'') out += '\'';
            out += ch;
          }
          out += '\'';
        }
      } else {
        out.append(sql.substr(i, j - i));
      }
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace qv::driver::sqlite
