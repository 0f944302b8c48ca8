// Edits of result rows. Whether a result may be edited rests on the server's
// own description of the result (which table each column is read from) and
// on the catalogue's facts of that table (its columns and a usable unique
// key), never on the statement's text beyond its shape. Each edited row is
// one statement with placeholders plus the statements that read its outcome
// back, sent as one sp_executesql request; the preview writes the same
// statement with its values as literals and sends nothing.
#include <algorithm>
#include <cstdint>
#include <limits>

#include "connection.h"
#include "qv/driver/edit_checks.h"
#include "qv/sqltext/editability.h"

namespace qv::driver::mssql {

namespace {

constexpr int kMssqlGrammar = 3;
constexpr std::string_view kApplySavepoint = "quorvantel_apply";
// Each row runs under a savepoint of this name, so a row that fails can be
// undone alone. Every row saves it anew; the server rolls back to the latest
// savepoint of a name.
constexpr std::string_view kRowSavepoint = "quorvantel_row";
constexpr std::string_view kNoRow = "no row answered this key";
constexpr std::string_view kChanged = "the row is there and does not hold the values this edit was made from";

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string text_or_empty(const tds::ResultRow& row, std::size_t i) { return read_text_cell(row, i).value_or(""); }

Editability refused(RefusalCode code, std::optional<std::string> detail = std::nullopt) {
  return Editability::read_only(code, std::move(detail));
}

// ---- the statement's shape ----

std::optional<Editability> statement_refusal(std::string_view sql) {
  auto found = sqltext::resolve_edit_source(kMssqlGrammar, sql);
  if (const auto* code = std::get_if<sqltext::RefusalCode>(&found))
    return refused(static_cast<RefusalCode>(static_cast<int>(*code)));
  return std::nullopt;
}

}  // namespace

// ---- the table's facts ----

Answer<std::optional<TableFacts>> read_table_facts(tds::TdsClient& client, std::string_view db, std::string_view schema,
                                                   std::string_view table) {
  std::string d = bracket_quote(db), s = unicode_literal(schema), t = unicode_literal(table);
  auto cols = co_await run_rows(
      client,
      "select c.name, c.is_nullable, c.is_computed, case when c.default_object_id <> 0 then 1 else 0 end, "
      "c.is_identity, c.generated_always_type from " +
          d + ".sys.columns c join " + d + ".sys.objects o on o.object_id = c.object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id where s.name = " + s + " and o.name = " + t +
          " order by c.column_id");
  if (!cols) co_return err(std::move(cols.error()));
  if (cols->empty()) co_return std::optional<TableFacts>{};
  TableFacts facts;
  for (const auto& row : *cols) {
    ColumnFact f;
    f.name = text_or_empty(row, 0);
    f.not_null = !read_bit_cell(row, 1);
    f.generated = read_bit_cell(row, 2) || read_i64_cell(row, 5).value_or(0) != 0;
    f.has_default = read_i64_cell(row, 3).value_or(0) != 0;
    f.identity = read_bit_cell(row, 4);
    facts.columns.push_back(std::move(f));
  }
  auto idx = co_await run_rows(
      client, "select i.index_id, i.is_primary_key, c.name, c.is_nullable, i.has_filter, i.is_disabled from " + d +
                  ".sys.indexes i join " + d + ".sys.objects o on o.object_id = i.object_id join " + d +
                  ".sys.schemas s on s.schema_id = o.schema_id join " + d +
                  ".sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id and "
                  "ic.is_included_column = 0 join " +
                  d +
                  ".sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id where s.name = " + s +
                  " and o.name = " + t + " and i.index_id > 0 and i.is_unique = 1 order by i.index_id, ic.key_ordinal");
  if (!idx) co_return err(std::move(idx.error()));
  struct UniqueIndex {
    std::int64_t id;
    bool primary;
    bool usable;
    std::vector<std::string> columns;
  };
  std::vector<UniqueIndex> found;
  for (const auto& row : *idx) {
    std::int64_t id = read_i64_cell(row, 0).value_or(0);
    bool usable = !read_bit_cell(row, 3) && !read_bit_cell(row, 4) && !read_bit_cell(row, 5);
    auto it = std::find_if(found.begin(), found.end(), [&](const UniqueIndex& u) { return u.id == id; });
    if (it != found.end()) {
      it->columns.push_back(text_or_empty(row, 2));
      it->usable = it->usable && usable;
    } else {
      found.push_back(UniqueIndex{id, read_bit_cell(row, 1), usable, {text_or_empty(row, 2)}});
    }
  }
  auto chosen = std::find_if(found.begin(), found.end(), [](const UniqueIndex& u) { return u.primary && u.usable; });
  if (chosen == found.end())
    chosen = std::find_if(found.begin(), found.end(), [](const UniqueIndex& u) { return u.usable; });
  if (chosen != found.end()) facts.key = chosen->columns;
  co_return std::optional<TableFacts>(std::move(facts));
}

// ---- the server's description ----

Answer<std::optional<std::vector<DescribedColumn>>> describe_result(tds::TdsClient& client, std::string_view sql) {
  auto rows = co_await run_rows(client,
                                "select d.name, d.source_database, d.source_schema, d.source_table, "
                                "d.source_column, d.is_updateable, d.error_number from "
                                "sys.dm_exec_describe_first_result_set(" +
                                    unicode_literal(sql) + ", null, 1) d order by d.column_ordinal");
  if (!rows) co_return err(std::move(rows.error()));
  for (const auto& row : *rows)
    if (read_i64_cell(row, 6)) co_return std::optional<std::vector<DescribedColumn>>{};
  std::vector<DescribedColumn> out;
  for (const auto& row : *rows)
    out.push_back(DescribedColumn{text_or_empty(row, 0), text_or_empty(row, 1), text_or_empty(row, 2),
                                  text_or_empty(row, 3), text_or_empty(row, 4), read_bit_cell(row, 5)});
  co_return std::optional<std::vector<DescribedColumn>>(std::move(out));
}

bool fully_sourced(const DescribedColumn& c) {
  return !c.source_database.empty() && !c.source_schema.empty() && !c.source_table.empty() && !c.source_column.empty();
}

std::optional<std::array<std::string, 3>> single_source_relation(const std::vector<DescribedColumn>& columns) {
  std::optional<std::array<std::string, 3>> found;
  for (const auto& c : columns) {
    if (!fully_sourced(c)) continue;
    std::array<std::string, 3> here{c.source_database, c.source_schema, c.source_table};
    if (!found) found = here;
    else if (*found != here) return std::nullopt;
  }
  return found;
}

Editability build_editability(const std::vector<DescribedColumn>& described, const std::optional<TableFacts>& facts) {
  auto source = single_source_relation(described);
  if (!source) {
    bool any = std::any_of(described.begin(), described.end(), fully_sourced);
    return refused(any ? RefusalCode::ManyRelations : RefusalCode::ComputedColumns);
  }
  std::string relation =
      bracket_quote((*source)[0]) + "." + bracket_quote((*source)[1]) + "." + bracket_quote((*source)[2]);
  if (!facts) return refused(RefusalCode::NoSource, relation);
  if (facts->key.empty()) return refused(RefusalCode::NoKey, relation);
  auto position_of = [&](const std::string& column) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < described.size(); ++i)
      if (fully_sourced(described[i]) && described[i].source_column == column)
        return static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX));
    return std::nullopt;
  };
  auto fact_of = [&](const std::string& name) -> const ColumnFact* {
    for (const auto& f : facts->columns)
      if (f.name == name) return &f;
    return nullptr;
  };
  auto required_fact = [](const ColumnFact& f) { return f.not_null && !f.generated && !f.has_default && !f.identity; };

  EditableResult r;
  r.relation = relation;
  std::vector<std::string> missing;
  for (const auto& k : facts->key) {
    if (auto p = position_of(k)) r.key.push_back(*p);
    else missing.push_back(k);
  }
  if (!missing.empty()) return refused(RefusalCode::KeyNotSelected, joined(missing, ", "));

  for (std::size_t i = 0; i < described.size(); ++i) {
    if (!fully_sourced(described[i])) continue;
    const ColumnFact* f = fact_of(described[i].source_column);
    if (f && required_fact(*f)) r.required.push_back(static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX)));
  }
  std::vector<std::string> unselected;
  for (const auto& f : facts->columns)
    if (required_fact(f) && !position_of(f.name)) unselected.push_back(f.name);
  if (!unselected.empty()) {
    r.insert_refusal = EditRefusal{RefusalCode::RequiredNotSelected, joined(unselected, ", ")};
  } else {
    std::vector<std::string> filled;
    for (const auto& k : facts->key) {
      const ColumnFact* f = fact_of(k);
      if (!f || required_fact(*f)) continue;
      if (facts->key.size() == 1 && f->identity) continue;
      filled.push_back(k);
    }
    if (!filled.empty()) r.insert_refusal = EditRefusal{RefusalCode::NotInsertable, joined(filled, ", ")};
  }
  for (std::size_t i = 0; i < described.size(); ++i) {
    ColumnEdit c;
    c.index = static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX));
    c.attnum = 0;
    const ColumnFact* f = fully_sourced(described[i]) ? fact_of(described[i].source_column) : nullptr;
    if (!f) {
      c.name = described[i].name;
      c.reason = RefusalCode::ComputedColumns;
    } else if (f->generated) {
      c.name = f->name;
      c.reason = RefusalCode::Generated;
    } else if (f->identity) {
      c.name = f->name;
      c.reason = RefusalCode::IdentityAlways;
    } else {
      c.name = f->name;
      c.writable = described[i].is_updateable;
      if (!c.writable) c.reason = RefusalCode::ColumnNotUpdatable;
    }
    r.columns.push_back(std::move(c));
  }
  return Editability::editable(std::move(r));
}

namespace {

Answer<Editability> statement_editability(tds::TdsClient& client, std::string_view sql) {
  if (auto r = statement_refusal(sql)) co_return std::move(*r);
  auto described = co_await describe_result(client, sql);
  if (!described) co_return err(std::move(described.error()));
  if (!*described) co_return refused(RefusalCode::DriverCannotSay);
  auto source = single_source_relation(**described);
  if (!source) co_return build_editability(**described, std::nullopt);
  auto facts = co_await read_table_facts(client, (*source)[0], (*source)[1], (*source)[2]);
  if (!facts) co_return err(std::move(facts.error()));
  co_return build_editability(**described, *facts);
}

}  // namespace

// ---- statements ----

namespace {

std::string bind(const std::optional<std::string>& v, std::vector<std::optional<std::string>>& params) {
  params.push_back(v);
  return "@P" + std::to_string(params.size());
}

std::vector<std::string> key_conditions(const std::vector<std::pair<std::string, std::optional<std::string>>>& key,
                                        std::vector<std::optional<std::string>>& params) {
  std::vector<std::string> out;
  for (const auto& [name, value] : key)
    out.push_back(bracket_quote(name) + " = " + (value ? bind(value, params) : std::string("scope_identity()")));
  return out;
}

std::string read_back(const std::string& relation,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& key,
                      const std::vector<std::string>& columns, std::vector<std::optional<std::string>>& params) {
  std::vector<std::string> quoted;
  for (const auto& c : columns) quoted.push_back(bracket_quote(c));
  return "select " + joined(quoted, ", ") + " from " + relation + " where " +
         joined(key_conditions(key, params), " and ");
}

const ColumnEdit* column_at(const EditableResult& r, std::uint32_t index) {
  for (const auto& c : r.columns)
    if (c.index == index) return &c;
  return nullptr;
}

}  // namespace

std::optional<EditStatement> plan_edit_statement(const EditableResult& r, const RowEdit& row) {
  std::vector<std::string> read_columns;
  for (const auto& c : r.columns)
    if (c.reason != RefusalCode::ComputedColumns) read_columns.push_back(c.name);
  EditStatement st;
  auto& params = st.parameters;
  auto name_of = [&](std::uint32_t column) {
    const ColumnEdit* c = column_at(r, column);
    return c ? c->name : std::string();
  };
  switch (row.action) {
    case EditAction::Update: {
      auto key = named_cells(r, row.key);
      if (key.empty() || row.cells.empty()) return std::nullopt;
      std::vector<std::string> sets;
      for (const auto& cell : row.cells) {
        std::string name = bracket_quote(name_of(cell.column));
        if (cell.expression) sets.push_back(name + " = " + cell.value.value_or("null"));
        else sets.push_back(name + " = " + bind(cell.value, params));
      }
      auto conditions = key_conditions(key, params);
      for (const auto& cell : row.cells) {
        if (!cell.compare) continue;
        std::string name = bracket_quote(name_of(cell.column));
        std::string p = bind(cell.old, params);
        conditions.push_back("((" + name + " = " + p + ") or (" + name + " is null and " + p + " is null))");
      }
      st.text = "update " + r.relation + " set " + joined(sets, ", ") + " where " + joined(conditions, " and ");
      // A key column the update writes holds its new value afterwards: the
      // read-back looks for the row there, not under the value it replaced.
      auto after = key;
      for (std::size_t i = 0; i < after.size() && i < r.key.size(); ++i)
        for (const auto& cell : row.cells)
          if (cell.column == r.key[i] && !cell.expression && cell.value) after[i].second = cell.value;
      st.follow_ups = {"select @@rowcount", read_back(r.relation, after, read_columns, params)};
      return st;
    }
    case EditAction::Insert: {
      std::vector<std::pair<std::string, std::optional<std::string>>> key;
      for (std::uint32_t k : r.key) {
        std::optional<std::string> value;
        for (const auto& cell : row.cells)
          if (cell.column == k) {
            value = cell.value;
            break;
          }
        key.emplace_back(name_of(k), value);
      }
      if (row.cells.empty()) {
        st.text = "insert into " + r.relation + " default values";
      } else {
        std::vector<std::string> names, holders;
        for (const auto& cell : row.cells) {
          names.push_back(bracket_quote(name_of(cell.column)));
          holders.push_back(bind(cell.value, params));
        }
        st.text = "insert into " + r.relation + " (" + joined(names, ", ") + ") values (" + joined(holders, ", ") + ")";
      }
      st.follow_ups = {read_back(r.relation, key, read_columns, params)};
      return st;
    }
    case EditAction::Delete: {
      auto key = named_cells(r, row.key);
      if (key.empty()) return std::nullopt;
      st.text = "delete from " + r.relation + " where " + joined(key_conditions(key, params), " and ");
      st.follow_ups = {"select @@rowcount"};
      return st;
    }
  }
  return std::nullopt;
}

std::string inline_parameters(const EditStatement& st) {
  const std::string& t = st.text;
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '[') {
      std::size_t end = t.find(']', i + 1);
      std::size_t stop = end == std::string::npos ? t.size() : end + 1;
      out.append(t, i, stop - i);
      i = stop;
      continue;
    }
    if (c == '@' && i + 1 < t.size() && t[i + 1] == 'P') {
      std::size_t j = i + 2;
      while (j < t.size() && t[j] >= '0' && t[j] <= '9') ++j;
      // The digits as an unsigned 64-bit number: however many there are,
      // leading zeros included, only a value past its range is left alone.
      std::uint64_t n = 0;
      bool ok = j > i + 2;
      for (std::size_t k = i + 2; ok && k < j; ++k) {
        const std::uint64_t d = static_cast<std::uint64_t>(t[k] - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) ok = false;
        else n = n * 10 + d;
      }
      if (ok && n >= 1 && n <= st.parameters.size()) {
        const auto& v = st.parameters[n - 1];
        out += v ? unicode_literal(*v) : std::string("null");
      } else {
        out.append(t, i, j - i);
      }
      i = j;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// ---- the operations ----

Answer<std::optional<InsertTarget>> MssqlConnection::insert_script(std::string sql) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto described = co_await describe_result(held->client(), sql);
  if (!described) co_return err(std::move(described.error()));
  if (!*described) co_return std::optional<InsertTarget>{};
  auto source = single_source_relation(**described);
  if (!source) co_return std::optional<InsertTarget>{};
  InsertTarget t;
  for (const auto& c : **described) {
    if (!fully_sourced(c)) co_return std::optional<InsertTarget>{};
    t.columns.push_back(bracket_quote(c.source_column));
  }
  t.relation = bracket_quote((*source)[0]) + "." + bracket_quote((*source)[1]) + "." + bracket_quote((*source)[2]);
  t.literal = LiteralKind::NationalText;
  co_return std::optional<InsertTarget>(std::move(t));
}

Answer<Editability> MssqlConnection::editability(std::string sql) {
  // A statement of a shape that cannot be edited is answered at once, even
  // while another statement holds the connection.
  if (auto r = statement_refusal(sql)) co_return std::move(*r);
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  co_return co_await statement_editability(held->client(), sql);
}

Answer<std::vector<std::string>> MssqlConnection::render_edits(std::string sql, EditSet set) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  auto e = co_await statement_editability(held->client(), sql);
  if (!e) co_return err(std::move(e.error()));
  if (!is_editable(*e)) co_return err(refuse_edit(qv::driver::msg::kResultNotEditable));
  const auto& result = std::get<EditableResult>(e->value);
  if (auto refusal = check_row_edit(result, set.rows)) co_return err(std::move(*refusal));
  std::vector<std::string> out;
  for (const auto& row : set.rows)
    if (auto st = plan_edit_statement(result, row)) out.push_back(inline_parameters(*st));
  co_return out;
}

namespace {

using Sets = std::vector<std::vector<tds::ResultRow>>;

// The row count a statement's "select @@rowcount" answered; none when unreadable.
std::optional<std::uint64_t> row_count(const Sets& sets) {
  if (sets.empty() || sets[0].empty() || sets[0][0].cells.empty()) return std::nullopt;
  auto text = cell_text(sets[0][0].cells[0]);
  if (!text) return std::nullopt;
  std::string_view s = *text;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  return std::stoull(std::string(s));
}

std::variant<std::vector<std::optional<std::string>>, EditFailure> read_back_outcome(
    std::uint32_t row, const std::vector<tds::ResultRow>* rows) {
  if (!rows || rows->empty()) return EditFailure{row, EditFailureKind::RowGone, std::nullopt, std::string(kNoRow)};
  if (rows->size() > 1)
    return EditFailure{row, EditFailureKind::TooManyRows, std::nullopt,
                       std::to_string(rows->size()) + " rows answered one key"};
  const auto& r = rows->front();
  std::size_t width = r.columns ? std::min(r.cells.size(), r.columns->size()) : r.cells.size();
  std::vector<std::optional<std::string>> values;
  for (std::size_t i = 0; i < width; ++i) values.push_back(cell_text(r.cells[i]));
  return values;
}

Answer<void> run_and_discard(tds::TdsClient& client, std::string_view sql) {
  auto rows = co_await run_rows(client, sql);
  if (!rows) co_return err(std::move(rows.error()));
  co_return Done{};
}

Answer<void> end_edit_transaction(tds::TdsClient& client, bool join, bool rollback) {
  if (!join) co_return co_await run_and_discard(client, rollback ? sql::kRollback : sql::kCommit);
  if (rollback) co_return co_await run_and_discard(client, "rollback transaction " + std::string(kApplySavepoint));
  co_return Done{};
}

// The set is rolled back after a statement it needed failed: the answer is
// that statement's error, or the rollback's own when it fails as well.
Answer<EditReport> abandon_set(tds::TdsClient& client, bool join, AppError cause) {
  auto rolled = co_await end_edit_transaction(client, join, true);
  if (!rolled) co_return err(std::move(rolled.error()));
  co_return err(std::move(cause));
}

}  // namespace

Answer<EditReport> MssqlConnection::write_edits(const EditRequest& request) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  tds::TdsClient& client = held->client();
  auto e = co_await statement_editability(client, request.sql);
  if (!e) co_return err(std::move(e.error()));
  if (!is_editable(*e)) co_return err(refuse_edit(qv::driver::msg::kResultNotEditable));
  const auto& result = std::get<EditableResult>(e->value);
  if (auto refusal = check_row_edit(result, request.set.rows)) co_return err(std::move(*refusal));
  const bool join = request.in_transaction;
  auto opened = co_await run_and_discard(
      client, join ? "save transaction " + std::string(kApplySavepoint) : std::string(sql::kBegin));
  if (!opened) co_return err(std::move(opened.error()));

  EditReport report;
  for (const auto& row : request.set.rows) {
    auto plan = plan_edit_statement(result, row);
    if (!plan) continue;
    auto saved = co_await run_and_discard(client, "save transaction " + std::string(kRowSavepoint));
    if (!saved) co_return co_await abandon_set(client, join, std::move(saved.error()));
    std::string batch = plan->text;
    for (const auto& f : plan->follow_ups) batch += "; " + f;
    std::vector<tds::ColumnValue> args;
    for (const auto& p : plan->parameters) args.push_back(tds::value_string(p));
    Result<Sets, AppError> sets = Sets{};
    auto sent = co_await client.execute(batch, std::move(args));
    if (!sent) {
      sets = err(map_tds_error(sent.error()));
    } else {
      auto all = co_await sent->collect_result_sets();
      if (!all) sets = err(map_tds_error(all.error()));
      else sets = std::move(*all);
    }
    std::optional<EditFailure> failure;
    if (!sets) {
      const AppError& a = sets.error();
      if (auto* q = std::get_if<AppError::Query>(&a.value))
        failure = EditFailure{row.row, EditFailureKind::Rejected, q->sqlstate, q->message};
      else failure = EditFailure{row.row, EditFailureKind::Rejected, std::nullopt, display_app_error(a)};
    } else if (row.action == EditAction::Delete) {
      auto n = row_count(*sets);
      if (n && *n == 1) report.deleted.push_back(row.row);
      else if (n && *n > 1)
        failure = EditFailure{row.row, EditFailureKind::TooManyRows, std::nullopt,
                              std::to_string(*n) + " rows answered one key"};
      else failure = EditFailure{row.row, EditFailureKind::RowGone, std::nullopt, std::string(kNoRow)};
    } else {
      const std::vector<tds::ResultRow>* back = nullptr;
      std::size_t at = row.action == EditAction::Update ? 1 : 0;
      if (sets->size() > at) back = &(*sets)[at];
      auto outcome = read_back_outcome(row.row, back);
      bool counted = true;
      if (row.action == EditAction::Update) {
        auto n = row_count(*sets);
        counted = n && *n >= 1;
      }
      if (auto* values = std::get_if<std::vector<std::optional<std::string>>>(&outcome)) {
        if (counted) report.applied.push_back(collect_column_numbers(result.columns, row.row, std::move(*values)));
        else failure = EditFailure{row.row, EditFailureKind::RowChanged, std::nullopt, std::string(kChanged)};
      } else {
        failure = std::get<EditFailure>(std::move(outcome));
      }
    }
    if (!failure) continue;
    report.failed.push_back(std::move(*failure));
    // A failed row changes nothing: whatever its statement did (a delete that
    // took several rows, an update whose read-back did not find one row) is
    // undone before the set goes on. A transaction the failure discarded has
    // no savepoint left to roll back to, so the rollback is asked only while
    // one is open, and the count below tells the set's fate.
    auto undone =
        co_await run_and_discard(client, "if @@trancount > 0 rollback transaction " + std::string(kRowSavepoint));
    if (!undone) co_return co_await abandon_set(client, join, std::move(undone.error()));
    auto count = co_await run_rows(client, sql::kTrancount);
    if (!count) co_return co_await abandon_set(client, join, std::move(count.error()));
    std::int32_t n = 0;
    if (!count->empty())
      if (auto v = tds::row_i32(count->front(), 0); v && *v) n = **v;
    if (n <= 0) {
      reset_edit_report(report, request.set.rows);
      co_return report;
    }
  }
  auto ended = co_await end_edit_transaction(client, join, false);
  if (!ended) co_return err(std::move(ended.error()));
  co_return report;
}

}  // namespace qv::driver::mssql
