// Editability of a result and the grid edits. Whether a result can be
// edited: the statement check, the one table the server says every column
// comes from, its catalogue columns and its key; the table facts are read
// anew on every call. The statements edits become: each row's update, insert
// or delete with positional values, the read-back by key, the check that a
// row still holds the values an edit was made from, and the preview with
// values written in; each row runs as its own statement, in a transaction or
// savepoint kept only once what the server then holds was read back. The
// INSERT script of a result and its table.
#include <algorithm>
#include <charconv>
#include <optional>

#include "catalog_rows.h"
#include "connection.h"
#include "join.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/refusal.h"
#include "qv/sqltext/editability.h"

namespace qv::driver::mysql {

namespace {
constexpr int kMysqlGrammar = 2;

Editability read_only(RefusalCode code, std::optional<std::string> detail = std::nullopt) {
  return Editability{EditRefusal{code, std::move(detail)}};
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

const CatalogColumn* find_column(const std::vector<CatalogColumn>& catalog, std::string_view name) {
  for (const auto& c : catalog)
    if (c.name == name) return &c;
  return nullptr;
}

// A zone's offset from UTC in seconds as the "+HH:MM" MariaDB takes for a
// time_zone; none for one that is not whole minutes or past what it takes.
std::optional<std::string> fixed_offset(const std::string& seconds) {
  long long s = 0;
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), s);
  if (ec != std::errc{} || end != seconds.data() + seconds.size() || s % 60 != 0) return std::nullopt;
  long long minutes = s < 0 ? -s / 60 : s / 60;
  if (minutes > 14 * 60) return std::nullopt;
  std::string out = s < 0 ? "-" : "+";
  auto two = [&](long long v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  };
  two(minutes / 60);
  out += ':';
  two(minutes % 60);
  return out;
}
}  // namespace

std::optional<Editability> statement_refusal(std::string_view sql) {
  auto found = sqltext::resolve_edit_source(kMysqlGrammar, sql);
  // The two enumerations list the same codes in the same order.
  if (const auto* code = std::get_if<sqltext::RefusalCode>(&found))
    return read_only(static_cast<RefusalCode>(static_cast<int>(*code)));
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> common_relation(const std::vector<ColumnOrigin>& origins) {
  std::optional<std::pair<std::string, std::string>> out;
  for (const auto& o : origins) {
    if (!o.names_relation()) continue;
    if (!out) out.emplace(o.schema, o.table);
    else if (out->first != o.schema || out->second != o.table) return std::nullopt;
  }
  return out;
}

std::string facts_columns_statement(std::string_view schema, std::string_view table) {
  return "select column_name, is_nullable, extra, generation_expression, case when column_default is null then '' "
         "else 'yes' end from information_schema.columns where table_schema = " +
         text_literal(schema) + " and table_name = " + text_literal(table) + " order by ordinal_position";
}

std::string facts_indexes_statement(std::string_view schema, std::string_view table) {
  return "select index_name, non_unique, column_name, nullable, sub_part from information_schema.statistics where "
         "table_schema = " +
         text_literal(schema) + " and table_name = " + text_literal(table) + " order by index_name, seq_in_index";
}

std::vector<CatalogColumn> catalog_columns(const CatalogRows& rows) {
  std::vector<CatalogColumn> out;
  for (const auto& r : rows.rows) {
    auto at = [&](std::size_t i) { return i < r.size() ? r[i] : std::nullopt; };
    CatalogColumn c;
    c.name = at(0).value_or("");
    c.not_null = at(1) && *at(1) == "NO";
    c.auto_increment = at(2) && at(2)->find("auto_increment") != std::string::npos;
    c.generated = at(3) && !at(3)->empty();
    // The catalogue answers 'yes' for a default and '' for none.
    c.has_default = at(4) && !at(4)->empty();
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<IndexEntry> index_entries(const CatalogRows& rows) {
  std::vector<IndexEntry> out;
  for (const auto& r : rows.rows) {
    auto at = [&](std::size_t i) { return i < r.size() ? r[i] : std::nullopt; };
    std::string name = at(0).value_or("");
    bool part_usable = !at(4) && (!at(3) || at(3)->empty());
    IndexEntry* e = nullptr;
    for (auto& x : out)
      if (x.name == name) e = &x;
    if (e) {
      e->columns.push_back(at(2).value_or(""));
      if (!part_usable) e->usable = false;
      continue;
    }
    IndexEntry n;
    n.name = name;
    n.columns.push_back(at(2).value_or(""));
    n.unique = at(1) && *at(1) == "0";
    n.usable = part_usable;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> key_columns(const std::vector<IndexEntry>& indexes) {
  for (const auto& e : indexes)
    if (e.name == "PRIMARY") return e.columns;
  for (const auto& e : indexes)
    if (e.unique && e.usable) return e.columns;
  return {};
}

Editability build_editability(const std::vector<ColumnOrigin>& origins,
                              const std::optional<std::vector<CatalogColumn>>& catalog,
                              const std::vector<std::string>& key) {
  auto relation = common_relation(origins);
  if (!relation) {
    bool any = false;
    for (const auto& o : origins) any = any || o.names_relation();
    return read_only(any ? RefusalCode::ManyRelations : RefusalCode::ComputedColumns);
  }
  std::string text = backtick_path(relation->first, relation->second);
  if (!catalog || catalog->empty()) return read_only(RefusalCode::NoSource, text);
  if (key.empty()) return read_only(RefusalCode::NoKey, text);

  EditableResult r;
  r.relation = text;
  std::vector<std::string> missing;
  for (const auto& k : key) {
    std::optional<std::uint32_t> at;
    for (std::size_t i = 0; i < origins.size(); ++i)
      if (origins[i].has_origin() && origins[i].column == k) {
        at = static_cast<std::uint32_t>(i);
        break;
      }
    if (!at) missing.push_back(k);
    else r.key.push_back(*at);
  }
  if (!missing.empty()) return read_only(RefusalCode::KeyNotSelected, joined(missing));

  for (std::size_t i = 0; i < origins.size(); ++i) {
    const auto& o = origins[i];
    if (!o.has_origin()) continue;
    if (const auto* c = find_column(*catalog, o.column); c && c->required())
      r.required.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::string> unselected;
  for (const auto& c : *catalog) {
    if (!c.required()) continue;
    bool selected = false;
    for (const auto& o : origins) selected = selected || (o.has_origin() && o.column == c.name);
    if (!selected) unselected.push_back(c.name);
  }
  if (!unselected.empty()) {
    r.insert_refusal = EditRefusal{RefusalCode::RequiredNotSelected, joined(unselected)};
  } else if (key.size() == 1) {
    const auto* c = find_column(*catalog, key[0]);
    if (c && !c->required() && !c->auto_increment) r.insert_refusal = EditRefusal{RefusalCode::NotInsertable, key[0]};
  } else {
    std::vector<std::string> loose;
    for (const auto& k : key)
      if (const auto* c = find_column(*catalog, k); c && !c->required()) loose.push_back(k);
    if (!loose.empty()) r.insert_refusal = EditRefusal{RefusalCode::NotInsertable, joined(loose)};
  }
  for (std::size_t i = 0; i < origins.size(); ++i) {
    ColumnEdit e;
    e.index = i > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(i);
    const auto& o = origins[i];
    const CatalogColumn* c = o.has_origin() ? find_column(*catalog, o.column) : nullptr;
    if (c) {
      e.name = c->name;
      e.writable = !c->generated;
      if (c->generated) e.reason = RefusalCode::Generated;
    } else {
      e.name = o.name;
      e.writable = false;
      e.reason = RefusalCode::ComputedColumns;
    }
    r.columns.push_back(std::move(e));
  }
  return Editability{std::move(r)};
}

namespace {

const EditableResult* editable(const TableFacts& facts) {
  return std::get_if<EditableResult>(&facts.editability.value);
}

std::string name_at(const TableFacts& facts, std::uint32_t index) {
  if (const auto* r = editable(facts))
    for (const auto& c : r->columns)
      if (c.index == index) return c.name;
  return {};
}

CompareKind kind_at(const TableFacts& facts, std::uint32_t index) {
  return index < facts.compare_kinds.size() ? facts.compare_kinds[index] : CompareKind::Plain;
}

std::string column_expression(const std::string& quoted, CompareKind k) {
  switch (k) {
    case CompareKind::AsText: return "cast(" + quoted + " as char)";
    case CompareKind::AsHex: return "hex(cast(" + quoted + " as binary))";
    default: return quoted;
  }
}

std::string key_condition(const std::string& quoted, CompareKind k) {
  if (k == CompareKind::AsHex) return quoted + " = unhex(?)";
  return column_expression(quoted, k) + " = ?";
}

std::string read_back_item(const std::string& quoted, CompareKind k) {
  if (k == CompareKind::Double || k == CompareKind::Moment) return "cast(" + quoted + " as char)";
  return column_expression(quoted, k);
}

// The key conditions, then the comparisons of the compared cells.
std::vector<std::string> conditions(const std::vector<KeyPart>& key, const std::vector<CellPart>* cells,
                                    std::vector<std::optional<std::string>>& values) {
  std::vector<std::string> out;
  for (const auto& k : key) {
    values.push_back(k.value);
    out.push_back(key_condition(backtick_name(k.name), k.kind));
  }
  if (cells)
    for (const auto& c : *cells) {
      if (!c.compare) continue;
      values.push_back(c.old);
      out.push_back(column_expression(backtick_name(c.name), c.kind) + " <=> ?");
    }
  return out;
}

}  // namespace

std::vector<KeyPart> key_parts(const TableFacts& facts, const std::vector<std::optional<std::string>>& key) {
  std::vector<KeyPart> out;
  const auto* r = editable(facts);
  if (!r) return out;
  for (std::size_t i = 0; i < key.size() && i < r->key.size(); ++i)
    out.push_back(KeyPart{key[i], name_at(facts, r->key[i]), kind_at(facts, r->key[i])});
  return out;
}

std::vector<CellPart> cell_parts(const TableFacts& facts, const std::vector<CellEdit>& cells) {
  std::vector<CellPart> out;
  for (const auto& c : cells)
    out.push_back(CellPart{c.value, c.expression, c.compare, c.compare ? c.old : std::nullopt, name_at(facts, c.column),
                           kind_at(facts, c.column)});
  return out;
}

std::optional<RowStatement> row_statement(const TableFacts& facts, const RowEdit& row) {
  const auto* r = editable(facts);
  if (!r) return std::nullopt;
  auto key = key_parts(facts, row.key);
  auto cells = cell_parts(facts, row.cells);
  RowStatement s;
  switch (row.action) {
    case EditAction::Update: {
      if (key.empty() || cells.empty()) return std::nullopt;
      std::vector<std::string> sets;
      for (const auto& c : cells) {
        std::string q = backtick_name(c.name);
        if (c.expression) {
          sets.push_back(q + " = " + (c.value ? *c.value : std::string("null")));
          continue;
        }
        s.values.push_back(c.value);
        sets.push_back(c.kind == CompareKind::AsHex ? q + " = unhex(?)" : q + " = ?");
      }
      auto where = conditions(key, &cells, s.values);
      s.text = "update " + r->relation + " set " + join(sets, ", ") + " where " + join(where, " and ");
      return s;
    }
    case EditAction::Insert: {
      std::vector<std::string> names, marks;
      for (const auto& c : cells) {
        names.push_back(backtick_name(c.name));
        s.values.push_back(c.value);
        marks.push_back(c.kind == CompareKind::AsHex ? "unhex(?)" : "?");
      }
      s.text = "insert into " + r->relation + " (" + join(names, ", ") + ") values (" + join(marks, ", ") + ")";
      return s;
    }
    case EditAction::Delete: {
      if (key.empty()) return std::nullopt;
      auto where = conditions(key, nullptr, s.values);
      s.text = "delete from " + r->relation + " where " + join(where, " and ");
      return s;
    }
  }
  return std::nullopt;
}

RowStatement read_back_statement(const TableFacts& facts, const std::vector<KeyPart>& key) {
  RowStatement s;
  const auto* r = editable(facts);
  if (!r) return s;
  std::vector<std::string> items;
  for (const auto& c : r->columns)
    if (c.reason != RefusalCode::ComputedColumns)
      items.push_back(read_back_item(backtick_name(c.name), kind_at(facts, c.index)));
  auto where = conditions(key, nullptr, s.values);
  s.text = "select " + join(items, ", ") + " from " + r->relation + " where " + join(where, " and ");
  return s;
}

RowStatement existence_statement(const TableFacts& facts, const std::vector<KeyPart>& key,
                                 const std::vector<CellPart>& cells) {
  RowStatement s;
  const auto* r = editable(facts);
  if (!r) return s;
  auto where = conditions(key, &cells, s.values);
  s.text = "select 1 from " + r->relation + " where " + join(where, " and ");
  return s;
}

std::string inline_values(const RowStatement& statement) {
  const std::string& t = statement.text;
  std::string out;
  out.reserve(t.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c == '`' || c == '\'' || c == '"') {
      // A quoted run is copied whole: a doubled quote stays inside it, and
      // in a string literal so does a backslash with the byte it escapes.
      out += c;
      ++i;
      while (i < t.size()) {
        char d = t[i];
        if (c != '`' && d == '\\' && i + 1 < t.size()) {
          out += d;
          out += t[i + 1];
          i += 2;
          continue;
        }
        out += d;
        if (d == c) {
          if (i + 1 < t.size() && t[i + 1] == c) {
            out += c;
            i += 2;
            continue;
          }
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '?' && next < statement.values.size()) {
      const auto& v = statement.values[next++];
      out += v ? text_literal(*v) : std::string("null");
      continue;
    }
    out += c;
  }
  return out;
}

TxFence tx_fence(bool transaction_open, std::string_view savepoint) {
  if (!transaction_open) return TxFence{"begin", "commit", {"rollback"}};
  std::string name(savepoint);
  return TxFence{
      "savepoint " + name, "release savepoint " + name, {"rollback to savepoint " + name, "release savepoint " + name}};
}

EditFailure many_rows_failure(std::uint32_t row, std::uint64_t affected, const std::optional<AppError>& undo_error) {
  EditFailure f;
  f.row = row;
  f.kind = EditFailureKind::TooManyRows;
  f.message = std::to_string(affected) + " rows answered one key";
  if (undo_error)
    f.message += ", and the change stays applied because undoing it failed: " + display_app_error(*undo_error);
  return f;
}

namespace {

constexpr std::string_view kSavepoint = "quorvantel_edit";

client::Io<CatalogRows> rows_of(client::Connection& c, std::string_view sql) {
  auto got = co_await c.query_all(sql);
  if (!got) co_return err(std::move(got).error());
  co_return CatalogRows{std::move(got->rows)};
}

EditFailure rejected_failure(const AppError& e, std::uint32_t row) {
  EditFailure f;
  f.row = row;
  f.kind = EditFailureKind::Rejected;
  if (const auto* q = std::get_if<AppError::Query>(&e.value)) {
    f.message = q->message;
    f.sqlstate = q->sqlstate;
  } else {
    f.message = display_app_error(e);
  }
  return f;
}

EditFailure failure(std::uint32_t row, EditFailureKind kind, std::string message) {
  EditFailure f;
  f.row = row;
  f.kind = kind;
  f.message = std::move(message);
  return f;
}

std::string too_many(std::uint64_t n) { return std::to_string(n) + " rows answered one key"; }

using Outcome = std::variant<EditApplied, EditFailure>;

boost::asio::awaitable<Outcome> read_back_row(client::Connection& c, const TableFacts& facts,
                                              const std::vector<KeyPart>& key, std::uint32_t row) {
  auto st = read_back_statement(facts, key);
  auto got = co_await c.run_prepared(st.text, st.values);
  if (!got) co_return rejected_failure(to_app_error(got.error()), row);
  if (got->rows.empty()) co_return failure(row, EditFailureKind::RowGone, "no row answered this key");
  if (got->rows.size() > 1) co_return failure(row, EditFailureKind::TooManyRows, too_many(got->rows.size()));
  EditApplied a;
  a.row = row;
  for (const auto& col : std::get<EditableResult>(facts.editability.value).columns)
    if (col.reason != RefusalCode::ComputedColumns) a.columns.push_back(col.index);
  a.values = std::move(got->rows.front());
  co_return a;
}

// A row's change runs where it can be undone: in a transaction of its own,
// or in a savepoint of the one the person has open. The fence stays open
// while what the server then holds is read back, so that a row reported
// failed left nothing written: an insert committed before its read-back
// failed would stay in the table while the grid still held it as an
// addition, and applying again would write it a second time.
struct Guarded {
  std::optional<client::StatementAnswer> answer;
  std::optional<AppError> error;
  bool many = false;
  std::optional<AppError> undo_error;
};

// The server's warning that a rollback left the changes of a table without
// transactions (MyISAM, Aria, MEMORY) in place; the rollback itself
// succeeds, so only its warning tells that the change stayed.
constexpr std::string_view kRollbackIncomplete = "1196";

// Runs the undo statements in order; answers the first failure, counting a
// rollback that could not take back a table's change as one.
boost::asio::awaitable<std::optional<AppError>> undo(client::Connection& c, const TxFence& fence) {
  std::optional<AppError> first;
  for (const auto& st : fence.undo) {
    auto done = co_await c.execute(st);
    if (!done) {
      if (!first) first = to_app_error(done.error());
      continue;
    }
    if (first) continue;
    auto warnings = co_await c.query_all("show warnings");
    if (!warnings) continue;
    for (const auto& w : warnings->rows)
      if (cell_text(w, 1) == kRollbackIncomplete) {
        first = AppError::query(cell_text(w, 2));
        break;
      }
  }
  co_return first;
}

// Opens the fence and runs the statement in it. On an error or more than one
// row touched the fence is already undone; otherwise it is still open and
// the caller ends it.
boost::asio::awaitable<Guarded> run_fenced(client::Connection& c, const TxFence& fence, const RowStatement& st) {
  Guarded g;
  auto begun = co_await c.execute(fence.open);
  if (!begun) {
    g.error = to_app_error(begun.error());
    co_return g;
  }
  auto got = co_await c.run_prepared(st.text, st.values);
  if (!got) {
    g.error = to_app_error(got.error());
    (void)co_await undo(c, fence);
    co_return g;
  }
  if (got->affected > 1) {
    g.many = true;
    g.undo_error = co_await undo(c, fence);
    g.answer = std::move(*got);
    co_return g;
  }
  g.answer = std::move(*got);
  co_return g;
}

// Ends an open fence by the row's outcome: an applied row is kept, a failed
// one undone. A keep the server refused is the row's failure, and what it
// left is undone too. An undo refused on a live connection may leave a
// written change behind, and the failure says so; a dropped connection
// ended the fence on the server without keeping it.
boost::asio::awaitable<Outcome> end_fence(client::Connection& c, const TxFence& fence, Outcome out, bool wrote,
                                          std::uint32_t row) {
  if (auto* f = std::get_if<EditFailure>(&out)) {
    auto undone = co_await undo(c, fence);
    if (undone && wrote && !std::holds_alternative<AppError::Connection>(undone->value))
      f->message += ", and the change stays applied because undoing it failed: " + display_app_error(*undone);
    co_return out;
  }
  auto kept = co_await c.execute(fence.keep);
  if (!kept) {
    auto e = to_app_error(kept.error());
    (void)co_await undo(c, fence);
    co_return rejected_failure(e, row);
  }
  co_return out;
}

// The key an updated row is found by afterwards: a key column the update
// assigned a value holds that value now.
std::vector<std::optional<std::string>> key_after_update(const TableFacts& facts, const RowEdit& row) {
  std::vector<std::optional<std::string>> key = row.key;
  const auto& r = std::get<EditableResult>(facts.editability.value);
  for (std::size_t i = 0; i < key.size() && i < r.key.size(); ++i)
    for (const auto& cell : row.cells)
      if (cell.column == r.key[i] && !cell.expression) {
        key[i] = cell.value;
        break;
      }
  return key;
}

}  // namespace

Answer<TableFacts> MysqlConnection::read_table_facts(client::Connection& c, const std::string& sql) {
  if (auto refused = statement_refusal(sql)) co_return TableFacts{std::move(*refused), {}};
  auto described = co_await c.describe(sql);
  if (!described) co_return err(to_app_error(described.error()));
  std::vector<ColumnOrigin> origins;
  std::vector<CompareKind> kinds;
  for (const auto& col : *described) {
    origins.push_back(col.origin);
    kinds.push_back(compare_kind(col.type, col.charset));
  }
  auto relation = common_relation(origins);
  if (!relation) co_return TableFacts{build_editability(origins, std::nullopt, {}), std::move(kinds)};
  auto cols = co_await rows_of(c, facts_columns_statement(relation->first, relation->second));
  if (!cols) co_return err(to_app_error(cols.error()));
  auto catalog = catalog_columns(*cols);
  if (catalog.empty()) co_return TableFacts{build_editability(origins, std::nullopt, {}), std::move(kinds)};
  auto idx = co_await rows_of(c, facts_indexes_statement(relation->first, relation->second));
  if (!idx) co_return err(to_app_error(idx.error()));
  auto key = key_columns(index_entries(*idx));
  co_return TableFacts{build_editability(origins, catalog, key), std::move(kinds)};
}

Answer<Editability> MysqlConnection::editability(std::string sql) {
  if (auto refused = statement_refusal(sql)) co_return std::move(*refused);
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto facts = co_await read_table_facts(held->c(), sql);
  if (!facts) co_return err(std::move(facts).error());
  co_return std::move(facts->editability);
}

Answer<std::pair<TableFacts, EditableResult>> MysqlConnection::editable_for(client::Connection& c,
                                                                            const std::string& sql,
                                                                            const EditSet& set) {
  auto facts = co_await read_table_facts(c, sql);
  if (!facts) co_return err(std::move(facts).error());
  const auto* r = std::get_if<EditableResult>(&facts->editability.value);
  if (!r) co_return err(refuse_edit(qv::driver::msg::kResultNotEditable));
  if (auto bad = check_row_edit(*r, set.rows)) co_return err(std::move(*bad));
  EditableResult copy = *r;
  co_return std::make_pair(std::move(*facts), std::move(copy));
}

Answer<EditReport> MysqlConnection::write_edits(const EditRequest& request) {
  auto duties = flavour_duties(flavour_);
  if (std::find(duties.begin(), duties.end(), Duty::Edit) == duties.end()) co_return err(refuse(phrase::kEditOfRows));
  std::string sql = request.sql;
  EditSet set = request.set;
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto& c = held->c();
  auto ready = co_await editable_for(c, sql, set);
  if (!ready) co_return err(std::move(ready).error());
  const TableFacts& facts = ready->first;
  const EditableResult& result = ready->second;
  EditReport report;
  auto record = [&report](Outcome out) {
    if (auto* a = std::get_if<EditApplied>(&out)) report.applied.push_back(std::move(*a));
    else report.failed.push_back(std::get<EditFailure>(std::move(out)));
  };
  // A session that is not strict keeps a value its column cannot hold (a
  // text too long, a number past the column's range) cut down to what fits,
  // with a warning nobody reads, and the grid would show the cut value as
  // the edit applied: the edits run strict, so the server refuses such a
  // value instead. The session's own mode comes back however the set ends.
  const auto mode = co_await add_sql_mode_flags(c, {"STRICT_ALL_TABLES"});
  for (const auto& row : set.rows) {
    auto st = row_statement(facts, row);
    if (!st) continue;
    const TxFence fence = tx_fence(c.in_transaction(), kSavepoint);
    auto g = co_await run_fenced(c, fence, *st);
    if (g.error) {
      report.failed.push_back(rejected_failure(*g.error, row.row));
      continue;
    }
    std::uint64_t affected = g.answer->affected;
    if (g.many) {
      report.failed.push_back(many_rows_failure(row.row, affected, g.undo_error));
      continue;
    }
    if (row.action == EditAction::Delete) {
      if (affected == 0) {
        record(co_await end_fence(c, fence, failure(row.row, EditFailureKind::RowGone, "no row answered this key"),
                                  false, row.row));
        continue;
      }
      auto kept = co_await end_fence(c, fence, EditApplied{}, true, row.row);
      if (auto* f = std::get_if<EditFailure>(&kept)) report.failed.push_back(std::move(*f));
      else report.deleted.push_back(row.row);
      continue;
    }
    if (row.action == EditAction::Insert) {
      std::vector<std::optional<std::string>> key;
      for (auto k : result.key) {
        std::optional<std::string> v;
        for (const auto& cell : row.cells)
          if (cell.column == k) {
            v = cell.value;
            break;
          }
        if (!v && g.answer->insert_id != 0) v = std::to_string(g.answer->insert_id);
        key.push_back(std::move(v));
      }
      auto out = co_await read_back_row(c, facts, key_parts(facts, key), row.row);
      record(co_await end_fence(c, fence, std::move(out), true, row.row));
      continue;
    }
    auto parts = key_parts(facts, key_after_update(facts, row));
    auto out = co_await read_back_row(c, facts, parts, row.row);
    if (std::holds_alternative<EditFailure>(out) || affected != 0) {
      record(co_await end_fence(c, fence, std::move(out), affected != 0, row.row));
      continue;
    }
    // No row changed: applied when the row already holds the values, else
    // someone changed it since the grid read it.
    auto check = existence_statement(facts, key_parts(facts, row.key), cell_parts(facts, row.cells));
    auto found = co_await c.run_prepared(check.text, check.values);
    if (!found) out = rejected_failure(to_app_error(found.error()), row.row);
    else if (found->rows.empty())
      out = failure(row.row, EditFailureKind::RowChanged,
                    "the row is there and does not hold the values this edit was made from");
    record(co_await end_fence(c, fence, std::move(out), false, row.row));
  }
  if (mode) (void)co_await c.execute("set sql_mode = " + text_literal(*mode));
  co_return report;
}

Answer<std::vector<std::string>> MysqlConnection::render_edits(std::string sql, EditSet set) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto ready = co_await editable_for(held->c(), sql, set);
  if (!ready) co_return err(std::move(ready).error());
  std::vector<std::string> out;
  for (const auto& row : set.rows)
    if (auto st = row_statement(ready->first, row)) out.push_back(inline_values(*st));
  co_return out;
}

Answer<std::optional<InsertTarget>> MysqlConnection::insert_script(std::string sql) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  auto described = co_await held->c().describe(sql);
  if (!described) co_return err(to_app_error(described.error()));
  std::vector<ColumnOrigin> origins;
  for (const auto& col : *described) origins.push_back(col.origin);
  auto relation = common_relation(origins);
  if (!relation) co_return std::optional<InsertTarget>{};
  InsertTarget target;
  target.relation = backtick_path(relation->first, relation->second);
  // The server reads a backslash inside '...' as an escape, so the script's
  // text values need their backslashes doubled to come back as they were.
  target.literal = LiteralKind::BackslashText;
  // A binary value is shown as its hexadecimal digits, which as a text would
  // go into the column as those digits: it is written as x'...' instead.
  target.binary_literal = LiteralKind::BackslashHex;
  // Those doubled backslashes come back doubled where the running session
  // reads no escapes (NO_BACKSLASH_ESCAPES in the server's or the client's
  // sql_mode): the script takes that one mode out and keeps the others.
  // A TIMESTAMP's text is the moment in the session's time zone, and the
  // client running the script reads it in its own: the script reads it in
  // the zone it was written in. SYSTEM is whatever zone the server that
  // runs the script has, so it is written as the offset the writing
  // server's own zone keeps, where that zone keeps one offset all year (its
  // offset now and a quarter, half and three quarters of a year ago).
  auto zone = co_await held->c().query_all(
      "select @@session.time_zone, timestampdiff(second, utc_timestamp(), now()), (select count(distinct "
      "timestampdiff(second, '1970-01-01', from_unixtime(unix_timestamp() - q * 7889400)) - (unix_timestamp() - q * "
      "7889400)) from (select 0 q union all select 1 union all select 2 union all select 3) quarters)");
  if (!zone) co_return err(to_app_error(zone.error()));
  target.preamble = {"set names utf8mb4"};
  if (!zone->rows.empty()) {
    const auto& row = zone->rows.front();
    std::string name = cell_text(row, 0);
    if (name == "SYSTEM" && cell_text(row, 2) == "1")
      if (auto offset = fixed_offset(cell_text(row, 1))) name = *offset;
    target.preamble.push_back("set time_zone = " + text_literal(name));
  }
  target.preamble.push_back("set sql_mode = replace(@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')");
  for (const auto& o : origins) {
    if (!o.has_origin()) co_return std::optional<InsertTarget>{};
    target.columns.push_back(backtick_name(o.column));
  }
  co_return std::optional<InsertTarget>(std::move(target));
}

}  // namespace qv::driver::mysql
