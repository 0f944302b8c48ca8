// Grid editing on PostgreSQL: whether a statement's result can be edited,
// the facts of its relation, and applying an edit set row by row under
// savepoints so that each row succeeds or fails on its own.
#include <algorithm>
#include <charconv>
#include <string>

#include "connection.h"
#include "digits.h"
#include "qv/driver/edit_checks.h"
#include "qv/driver/refusal.h"
#include "qv/driver/sql_names.h"
#include "qv/driver-postgres/messages.h"

namespace qv::driver::postgres {

namespace {

// The three grammars of the SQL text tools; PostgreSQL is number 0.
constexpr int kPostgresGrammar = 0;

bool truth(const std::optional<std::string>& v) { return v && *v == "t"; }

std::optional<std::string> named(const PGresult* r, int row, const char* column) {
  return pq::cell(r, row, PQfnumber(r, column));
}

RefusalCode core_code(sqltext::RefusalCode c) { return static_cast<RefusalCode>(static_cast<int>(c)); }

EditRefusal core_refusal(const sqltext::EditRefusal& r) { return EditRefusal{core_code(r.code), r.detail}; }

Editability core_editability(const sqltext::Editability& e) {
  if (auto* r = std::get_if<sqltext::EditRefusal>(&e)) return Editability{core_refusal(*r)};
  const auto& s = std::get<sqltext::EditableResult>(e);
  EditableResult out;
  out.relation = s.relation;
  out.row_security = s.row_security;
  out.key = s.key;
  for (const auto& c : s.columns) {
    std::optional<RefusalCode> reason;
    if (c.reason) reason = core_code(*c.reason);
    out.columns.push_back(ColumnEdit{c.index, c.attnum, c.name, c.writable, reason});
  }
  out.required = s.required;
  if (s.insert_refusal) out.insert_refusal = core_refusal(*s.insert_refusal);
  if (s.delete_refusal) out.delete_refusal = core_refusal(*s.delete_refusal);
  return Editability::editable(std::move(out));
}

std::optional<std::int16_t> read_int16(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  try {
    int n = std::stoi(*v);
    if (n < -32768 || n > 32767) return std::nullopt;
    return static_cast<std::int16_t>(n);
  } catch (...) {
    return std::nullopt;
  }
}

AppError not_editable() { return AppError::query(std::string(kResultNotEditable)); }

// What one row's failed statement is recorded as.
EditFailure failure_of(std::uint32_t row, const AppError& e) {
  if (auto* q = std::get_if<AppError::Query>(&e.value)) {
    auto kind = q->sqlstate == std::string("55P03") ? EditFailureKind::LockTimeout : EditFailureKind::Rejected;
    return EditFailure{row, kind, q->sqlstate, q->message};
  }
  return EditFailure{row, EditFailureKind::Rejected, std::nullopt, display_app_error(e)};
}

}  // namespace

Answer<sqltext::PgRelationFacts> PostgresConnection::read_edit_facts(std::uint32_t oid, const FactsSwitches& switches) {
  PGconn* c = conn_.get();
  const FactsStatements st = facts_statements(switches);
  const std::string id = std::to_string(oid);
  const std::vector<std::string> statements{st.relation, st.columns, st.keys};
  auto answers = co_await pq::exec_together(c, statements, pq::params(id));
  if (!answers.ok()) co_return err(answers.error());

  const PGresult* r = (*answers)[0].get();
  if (PQntuples(r) != 1) co_return err(AppError::query(std::string(kRelationResultNoLonger)));
  sqltext::PgRelationFacts f;
  f.oid = oid;
  f.name = qualified_name(named(r, 0, "schema").value_or(""), named(r, 0, "name").value_or(""));
  f.row_security = truth(named(r, 0, "row_security"));
  f.updatable = truth(named(r, 0, "updatable"));
  f.insertable = truth(named(r, 0, "insertable"));
  f.deletable = truth(named(r, 0, "deletable"));
  f.may_delete = truth(named(r, 0, "may_delete"));

  const PGresult* cr = (*answers)[1].get();
  std::vector<KeyColumn> key_columns;
  for (int i = 0; i < PQntuples(cr); ++i) {
    sqltext::PgColumnFacts col;
    auto attnum = read_int16(named(cr, i, "attnum"));
    if (!attnum) co_return err(AppError::internal(std::string(kCatalogueAnsweredColumnNumber)));
    col.attnum = *attnum;
    col.name = named(cr, i, "name").value_or("");
    col.not_null = truth(named(cr, i, "not_null"));
    col.server_supplies = truth(named(cr, i, "server_supplies"));
    if (!named(cr, i, "generated").value_or("").empty()) col.kind = sqltext::PgColumnKind::Generated;
    else if (named(cr, i, "identity") == std::string("a")) col.kind = sqltext::PgColumnKind::IdentityAlways;
    else col.kind = sqltext::PgColumnKind::Ordinary;
    col.updatable = truth(named(cr, i, "updatable"));
    col.may_update = truth(named(cr, i, "may_update"));
    col.may_insert = truth(named(cr, i, "may_insert"));
    key_columns.push_back(KeyColumn{col.attnum, col.not_null});
    f.columns.push_back(std::move(col));
  }

  const PGresult* kr = (*answers)[2].get();
  std::vector<KeyCandidate> candidates;
  for (int i = 0; i < PQntuples(kr); ++i) {
    auto attnums = read_int2_array(named(kr, i, "attnums").value_or(""));
    auto count = read_int16(named(kr, i, "key_count"));
    if (!attnums || !count) continue;  // an index whose columns do not read cannot be a key
    candidates.push_back(KeyCandidate{truth(named(kr, i, "primary")), std::move(*attnums), *count});
  }
  if (auto key = choose_row_key(candidates, key_columns)) f.key = key->attnums;
  co_return f;
}

Answer<Editability> PostgresConnection::resolve_edit_relation(const std::string& sql, const FactsSwitches& switches) {
  const auto target = sqltext::resolve_edit_source(kPostgresGrammar, sql);
  if (std::holds_alternative<sqltext::RefusalCode>(target))
    co_return core_editability(sqltext::assess_postgres_editability(target, {}, std::nullopt));

  auto described = co_await describe_statement(sql);
  if (!described.ok()) co_return err(described.error());
  std::vector<sqltext::PgResultColumn> columns;
  std::optional<std::uint32_t> oid;
  for (const auto& m : *described) {
    sqltext::PgResultColumn col;
    if (m.origin) {
      if (const auto* n = std::get_if<ColumnAddress::Numbered>(&m.origin->value)) {
        col.origin = sqltext::ColumnOrigin{n->relation, n->attnum};
        if (!oid) oid = n->relation;
      }
    }
    columns.push_back(col);
  }

  if (!oid) {
    const auto& src = std::get<sqltext::EditSource>(target);
    auto found = co_await pq::exec(
        conn_.get(),
        "select c.oid as oid from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace "
        "where c.relname = $1 and case when $2::text is null then pg_catalog.pg_table_is_visible(c.oid) else "
        "n.nspname = $2 end",
        pq::params(src.name, src.schema));
    if (!found.ok()) co_return err(found.error());
    auto text = named(found->get(), 0, "oid");
    if (PQntuples(found->get()) == 0 || !text)
      co_return core_editability(sqltext::assess_postgres_editability(target, columns, std::nullopt));
    try {
      oid = static_cast<std::uint32_t>(std::stoul(*text));
    } catch (...) {
      co_return err(AppError::internal(std::string(kCatalogueAnsweredRelationNumber)));
    }
  }

  auto facts = co_await read_edit_facts(*oid, switches);
  if (!facts.ok()) co_return err(facts.error());
  co_return core_editability(sqltext::assess_postgres_editability(target, columns, *facts));
}

Answer<Editability> PostgresConnection::editability(std::string sql) {
  if (!judges_editability(flavour_)) co_return Editability::read_only(RefusalCode::DriverCannotSay);
  if (auto e = co_await ready()) co_return err(*e);
  co_return co_await resolve_edit_relation(sql, facts_switches(flavour_));
}

Answer<EditableResult> PostgresConnection::editable_for(const std::string& sql, const EditSet& set) {
  if (auto e = co_await ready()) co_return err(*e);
  // A product whose results cannot be judged has no editable result either.
  if (!judges_editability(flavour_)) co_return err(not_editable());
  auto ed = co_await resolve_edit_relation(sql, facts_switches(flavour_));
  if (!ed.ok()) co_return err(ed.error());
  auto* result = std::get_if<EditableResult>(&ed->value);
  if (!result) co_return err(not_editable());
  if (auto refused = check_row_edit(*result, set.rows)) co_return err(*refused);
  co_return std::move(*result);
}

namespace {

// The attnums of the asked columns whose type has no default btree or hash
// operator class, so that neither `=` nor IS NOT DISTINCT FROM has anything
// to call (json, xml, point, ...) or only a loose `=` (box and circle compare
// areas). A domain stands for its base type and an array for its element
// type; enums, ranges and composites always carry one. A type that reaches
// an operator class through an implicit binary cast (varchar to text) has one.
constexpr std::string_view kWithoutEquality =
    "with recursive walk(attnum, typ) as (select a.attnum, a.atttypid from pg_catalog.pg_attribute a where "
    "a.attrelid = $1::regclass and a.attnum = any($2::int2[]) union all select w.attnum, case when t.typtype = 'd' "
    "then t.typbasetype else t.typelem end from walk w join pg_catalog.pg_type t on t.oid = w.typ where t.typtype = "
    "'d' or (t.typcategory = 'A' and t.typelem <> 0)) select w.attnum::text from walk w join pg_catalog.pg_type t on "
    "t.oid = w.typ where t.typtype <> 'd' and not (t.typcategory = 'A' and t.typelem <> 0) and t.typtype not in "
    "('e', 'r', 'm', 'c') and not exists (select 1 from pg_catalog.pg_opclass o join pg_catalog.pg_am m on m.oid = "
    "o.opcmethod where o.opcdefault and m.amname in ('btree', 'hash') and (o.opcintype = t.oid or exists (select 1 "
    "from pg_catalog.pg_cast k where k.castsource = t.oid and k.casttarget = o.opcintype and k.castmethod = 'b' and "
    "k.castcontext = 'i')))";

// The products whose operator class catalogue is PostgreSQL's own.
bool knows_operator_classes(PostgresFlavour f) {
  using F = PostgresFlavour;
  return f == F::postgres || f == F::opengauss || f == F::greenplum || f == F::yugabyte;
}

}  // namespace

Answer<std::vector<std::uint32_t>> PostgresConnection::text_compared_columns(const EditableResult& result,
                                                                             const EditSet& set) {
  std::vector<std::uint32_t> out;
  if (!knows_operator_classes(flavour_)) co_return out;
  std::string attnums;
  for (const auto& row : set.rows) {
    if (row.action != EditAction::Update) continue;
    for (const auto& c : row.cells) {
      if (!c.compare) continue;
      for (const auto& col : result.columns)
        if (col.index == c.column) attnums += (attnums.empty() ? "" : ",") + std::to_string(col.attnum);
    }
  }
  if (attnums.empty()) co_return out;  // nothing compared, nothing to ask
  auto found =
      co_await pq::exec(conn_.get(), std::string(kWithoutEquality), pq::params(result.relation, "{" + attnums + "}"));
  if (!found.ok()) co_return err(found.error());
  for (int i = 0; i < PQntuples(found->get()); ++i) {
    auto attnum = read_int16(pq::cell(found->get(), i, 0));
    if (!attnum) continue;
    for (const auto& col : result.columns)
      if (col.attnum == *attnum && std::find(out.begin(), out.end(), col.index) == out.end()) out.push_back(col.index);
  }
  co_return out;
}

Answer<std::vector<std::string>> PostgresConnection::render_edits(std::string sql, EditSet set) {
  auto result = co_await editable_for(sql, set);
  if (!result.ok()) co_return err(result.error());
  auto by_text = co_await text_compared_columns(*result, set);
  if (!by_text.ok()) co_return err(by_text.error());
  std::vector<std::string> out;
  for (const auto& row : set.rows)
    if (auto st = build_row_statement(*result, row, *by_text)) out.push_back(inline_parameters(st->text, st->params));
  co_return out;
}

Answer<EditReport> PostgresConnection::apply_edit_rows(const EditableResult& result, const EditSet& set,
                                                       const std::vector<std::uint32_t>& text_compared,
                                                       std::optional<AppError>& loop_error) {
  PGconn* c = conn_.get();
  const std::string row_savepoint(kRowSavepoint);
  EditReport report;
  const std::size_t n = set.rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const RowEdit& row = set.rows[i];
    std::optional<EditFailure> failure;
    if (auto st = build_row_statement(result, row, text_compared)) {
      auto res = co_await pq::exec(c, st->text, st->params);
      if (!res.ok()) {
        failure = failure_of(row.row, res.error());
      } else {
        const PGresult* r = res->get();
        const int answered = PQntuples(r);
        if (answered == 1 && row.action == EditAction::Delete) {
          report.deleted.push_back(row.row);
        } else if (answered == 1) {
          EditApplied applied;
          applied.row = row.row;
          for (const auto& col : result.columns) applied.columns.push_back(col.index);
          for (int k = 0; k < PQnfields(r); ++k) applied.values.push_back(pq::cell(r, 0, k));
          report.applied.push_back(std::move(applied));
        } else if (answered > 1) {
          failure = EditFailure{row.row, EditFailureKind::TooManyRows, std::nullopt,
                                std::to_string(answered) + " rows answered one key"};
        } else if (row.action == EditAction::Insert) {
          failure = EditFailure{row.row, EditFailureKind::Rejected, std::nullopt,
                                "the added row was discarded by the relation"};
        } else {
          // Nothing touched: the key tells a vanished row from a changed one.
          const RowStatement lookup = key_lookup_statement(result, row.key);
          auto found = co_await pq::exec(c, lookup.text, lookup.params);
          std::optional<std::pair<bool, bool>> answer;
          if (found.ok() && PQntuples(found->get()) == 1)
            answer = std::make_pair(truth(pq::cell(found->get(), 0, 0)), truth(pq::cell(found->get(), 0, 1)));
          LookupVerdict v = lookup_verdict(answer);
          failure = EditFailure{row.row, v.kind, std::nullopt, std::move(v.message)};
        }
      }
    }
    if (failure) report.failed.push_back(std::move(*failure));
    std::string close = (failure ? "rollback to savepoint " + row_savepoint + "; " : std::string()) +
                        "release savepoint " + row_savepoint + (i + 1 < n ? "; savepoint " + row_savepoint : "");
    auto closed = co_await pq::exec(c, close, {}, true);
    if (!closed.ok()) {
      loop_error = closed.error();
      break;
    }
  }
  co_return report;
}

Answer<EditReport> PostgresConnection::write_edits(const EditRequest& request) {
  auto editable = co_await editable_for(request.sql, request.set);
  if (!editable.ok()) co_return err(editable.error());
  auto by_text = co_await text_compared_columns(*editable, request.set);
  if (!by_text.ok()) co_return err(by_text.error());
  PGconn* c = conn_.get();
  const std::string setting(lock_setting_name(flavour_));
  const std::string set_savepoint(kSetSavepoint);
  const bool nested = request.in_transaction;

  // Opening the set's scope.
  std::optional<std::string> previous;
  if (nested) {
    auto current = co_await pq::exec(c, "select pg_catalog.current_setting($1)", pq::params(setting));
    if (!current.ok()) co_return err(current.error());
    previous = pq::cell(current->get(), 0, 0);
    auto opened = co_await pq::exec(c, "savepoint " + set_savepoint, {}, true);
    if (!opened.ok()) co_return err(opened.error());
  } else {
    auto begun = co_await pq::exec(c, "begin", {}, true);
    if (!begun.ok()) co_return err(begun.error());
  }
  const std::string undo = nested ? "rollback to savepoint " + set_savepoint + "; release savepoint " + set_savepoint
                                  : std::string("rollback");
  std::string opening = "set local " + setting + " = " + std::to_string(kEditLockTimeoutMs);
  if (!request.set.rows.empty()) opening += "; savepoint " + std::string(kRowSavepoint);
  if (auto set = co_await pq::exec(c, opening, {}, true); !set.ok()) {
    // The scope just opened is undone, so that no transaction (or a failed
    // one) is left behind that the person did not open.
    (void)co_await pq::exec(c, undo, {}, true);
    co_return err(set.error());
  }

  std::optional<AppError> loop_error;
  auto report = co_await apply_edit_rows(*editable, request.set, *by_text, loop_error);
  if (!report.ok()) co_return err(report.error());

  // Closing the scope: a set applies what applies.
  const std::string close = loop_error ? undo : nested ? "release savepoint " + set_savepoint : std::string("commit");
  if (auto closed = co_await pq::exec(c, close, {}, true); !closed.ok()) co_return err(closed.error());
  if (previous && !loop_error) {
    auto restored = co_await pq::exec(c, "select pg_catalog.set_config($1, $2, true)", pq::params(setting, *previous));
    if (!restored.ok()) co_return err(restored.error());
  }
  if (loop_error) co_return err(*loop_error);
  co_return std::move(*report);
}

// ---- edit statements -------------------------------------------------------------

std::string returning_list(const std::vector<ColumnEdit>& columns) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    out += quote_identifier(c.name) + "::text";
  }
  return out;
}

namespace {
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}
}  // namespace

std::optional<RowStatement> build_row_statement(const EditableResult& r, const RowEdit& row,
                                                const std::vector<std::uint32_t>& text_compared) {
  RowStatement st;
  auto add = [&](std::optional<std::string> v) {
    st.params.push_back(std::move(v));
    return "$" + std::to_string(st.params.size());
  };
  std::string returning = returning_list(r.columns);
  switch (row.action) {
    case EditAction::Insert: {
      std::vector<std::string> names, marks;
      for (const auto& c : row.cells) {
        names.push_back(quote_identifier(column_name(r, c.column)));
        marks.push_back(add(c.value));
      }
      std::string values = row.cells.empty() ? std::string("default values")
                                             : "(" + join(names, ", ") + ") values (" + join(marks, ", ") + ")";
      st.text = "insert into " + r.relation + " " + values + " returning " + returning;
      return st;
    }
    case EditAction::Update: {
      auto keys = named_cells(r, row.key);
      if (row.cells.empty() || keys.empty()) return std::nullopt;
      std::vector<std::string> sets, terms;
      for (const auto& c : row.cells) {
        std::string name = quote_identifier(column_name(r, c.column));
        if (c.expression) sets.push_back(name + " = " + (c.value ? *c.value : std::string("null")));
        else sets.push_back(name + " = " + add(c.value));
      }
      for (auto& [name, value] : keys) terms.push_back(quote_identifier(name) + " = " + add(value));
      for (const auto& c : row.cells) {
        if (!c.compare) continue;
        std::string name = quote_identifier(column_name(r, c.column));
        // The old value is the text the grid read, so the text form is an
        // exact test where the type has no equality of its own.
        if (std::find(text_compared.begin(), text_compared.end(), c.column) != text_compared.end())
          terms.push_back(name + "::text is not distinct from " + add(c.old) + "::text");
        else terms.push_back(name + " is not distinct from " + add(c.old));
      }
      st.text = "update " + r.relation + " set " + join(sets, ", ") + " where " + join(terms, " and ") + " returning " +
                returning;
      return st;
    }
    case EditAction::Delete: {
      auto keys = named_cells(r, row.key);
      if (keys.empty()) return std::nullopt;
      std::vector<std::string> terms;
      for (auto& [name, value] : keys) terms.push_back(quote_identifier(name) + " = " + add(value));
      st.text = "delete from " + r.relation + " where " + join(terms, " and ") + " returning " + returning;
      return st;
    }
  }
  return std::nullopt;
}

std::string inline_parameters(std::string_view text, const std::vector<std::optional<std::string>>& params) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '$') {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t j = i + 1;
    while (j < text.size() && is_digit(text[j])) ++j;
    std::string_view digits = text.substr(i + 1, j - i - 1);
    std::uint64_t k = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), k);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || k == 0 || k > params.size()) {
      out.append(text.substr(i, j - i));
    } else {
      const auto& v = params[k - 1];
      if (!v) {
        out += "NULL";
      } else {
        out.push_back('\'');
        for (char c : *v) {
          if (c == '\'') out.push_back('\'');
          out.push_back(c);
        }
        out.push_back('\'');
      }
    }
    i = j;
  }
  return out;
}

// ---- edit facts: which catalogue each product
// offers, the three statements that read a relation's edit facts, the choice
// of the row key, and what the lookup of a row that answered nothing means.

FactsSwitches facts_switches(PostgresFlavour f) {
  using F = PostgresFlavour;
  switch (f) {
    case F::postgres: return {true, true, true, false};
    case F::opengauss: return {false, false, true, false};
    case F::greenplum: return {false, false, false, false};
    case F::materialize: return {true, true, false, true};
    case F::greptimedb: return {true, true, true, true};
    case F::yugabyte: return {true, true, true, false};
    case F::cratedb: return {true, true, true, true};
    case F::redshift: return {false, false, false, true};
    case F::cockroachdb: return {true, true, true, false};
  }
  return {};
}

bool judges_editability(PostgresFlavour f) {
  using F = PostgresFlavour;
  return f == F::postgres || f == F::opengauss || f == F::greenplum || f == F::yugabyte || f == F::cockroachdb;
}

namespace {
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto it = parts.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}' && it != parts.end()) {
      out += *it++;
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}
}  // namespace

FactsStatements facts_statements(const FactsSwitches& s) {
  FactsStatements out;
  const bool kind = s.by_relation_kind;
  out.relation = fill(
      "select n.nspname::text as schema, c.relname::text as name, {} as row_security, {} as updatable, {} as "
      "insertable, {} as deletable, pg_catalog.has_table_privilege(c.oid, 'DELETE') as may_delete from "
      "pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.oid = $1",
      {s.row_security ? "c.relrowsecurity" : "false",
       kind ? "c.relkind in ('r', 'p')" : "(pg_catalog.pg_relation_is_updatable(c.oid, true) & 4) <> 0",
       kind ? "c.relkind in ('r', 'p')" : "(pg_catalog.pg_relation_is_updatable(c.oid, true) & 8) <> 0",
       kind ? "c.relkind in ('r', 'p')" : "(pg_catalog.pg_relation_is_updatable(c.oid, true) & 16) <> 0"});
  out.columns = fill(
      "select a.attnum as attnum, a.attname::text as name, a.attnotnull as not_null, {} as server_supplies, {} as "
      "identity, {} as generated, {} as updatable, pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'UPDATE') "
      "as may_update, pg_catalog.has_column_privilege(a.attrelid, a.attnum, 'INSERT') as may_insert from "
      "pg_catalog.pg_attribute a where a.attrelid = $1 and a.attnum > 0 and not a.attisdropped order by a.attnum",
      {s.modern_attribute ? "(a.atthasdef or a.attidentity <> '' or a.attgenerated <> '')" : "a.atthasdef",
       s.modern_attribute ? "a.attidentity::text" : "''::text",
       s.modern_attribute ? "a.attgenerated::text" : "''::text",
       kind ? "true" : "pg_catalog.pg_column_is_updatable(a.attrelid, a.attnum, true)"});
  out.keys = fill(
      "select i.indisprimary as primary, i.indkey::int2[] as attnums, {} as key_count from pg_catalog.pg_index i "
      "where i.indrelid = $1 and i.indisunique and i.indisvalid and i.indimmediate and i.indpred is null",
      {s.key_count ? "i.indnkeyatts" : "i.indnatts"});
  return out;
}

std::optional<RowKey> choose_row_key(const std::vector<KeyCandidate>& candidates,
                                     const std::vector<KeyColumn>& columns) {
  auto not_null = [&](std::int16_t n) {
    return std::any_of(columns.begin(), columns.end(), [&](const KeyColumn& c) { return c.attnum == n && c.not_null; });
  };
  std::optional<RowKey> best;
  for (const auto& c : candidates) {
    RowKey k{c.attnums, c.primary};
    if (c.key_count < 1) k.attnums.clear();
    else if (static_cast<std::size_t>(c.key_count) < k.attnums.size()) k.attnums.resize(c.key_count);
    if (k.attnums.empty() || !std::all_of(k.attnums.begin(), k.attnums.end(), not_null)) continue;
    if (!best) {
      best = std::move(k);
      continue;
    }
    bool better;
    if (k.primary != best->primary) better = k.primary;
    else if (k.attnums.size() != best->attnums.size()) better = k.attnums.size() < best->attnums.size();
    else better = k.attnums < best->attnums;  // lexicographic, signed, first difference decides
    if (better) best = std::move(k);
  }
  return best;
}

std::optional<std::vector<std::int16_t>> read_int2_array(std::string_view t) {
  if (!t.empty() && t.front() == '[') {
    auto eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    t.remove_prefix(eq + 1);
  }
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return std::nullopt;
  t = t.substr(1, t.size() - 2);
  std::vector<std::int16_t> out;
  while (!t.empty()) {
    auto comma = t.find(',');
    std::string_view item = t.substr(0, comma);
    std::int16_t v = 0;
    auto [p, ec] = std::from_chars(item.data(), item.data() + item.size(), v);
    if (item.empty() || ec != std::errc() || p != item.data() + item.size()) return std::nullopt;
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    t.remove_prefix(comma + 1);
  }
  return out;
}

std::string_view lock_setting_name(PostgresFlavour f) {
  return f == PostgresFlavour::opengauss ? "lockwait_timeout" : "lock_timeout";
}

LookupVerdict lookup_verdict(std::optional<std::pair<bool, bool>> answer) {
  if (!answer) return {EditFailureKind::RowChanged, "the row did not answer and could not be looked up"};
  auto [found, row_security] = *answer;
  if (!found) return {EditFailureKind::RowGone, "the row is gone"};
  if (row_security) return {EditFailureKind::PolicyRefused, "a row security policy refused the write"};
  return {EditFailureKind::RowChanged, "the row was changed"};
}

RowStatement key_lookup_statement(const EditableResult& result, const std::vector<std::optional<std::string>>& key) {
  RowStatement st;
  std::string where;
  for (auto& [name, value] : named_cells(result, key)) {
    st.params.push_back(value);
    if (!where.empty()) where += " and ";
    where += quote_identifier(name) + " = $" + std::to_string(st.params.size());
  }
  st.params.push_back(result.relation);
  st.text = "select count(*) > 0, pg_catalog.row_security_active($" + std::to_string(st.params.size()) +
            "::regclass) from " + result.relation + " where " + where;
  return st;
}

// ---- insert script target -----------------------------------------------------------------

Answer<std::optional<InsertTarget>> PostgresConnection::insert_script(std::string sql) {
  if (auto e = co_await ready()) co_return err(*e);
  auto cols = co_await describe_statement(sql);
  if (!cols.ok()) co_return err(cols.error());
  std::optional<std::uint32_t> oid;
  for (const auto& m : *cols) {
    if (!m.origin) continue;
    auto rel = std::get<ColumnAddress::Numbered>(m.origin->value).relation;
    if (!oid) oid = rel;
    else if (*oid != rel) co_return std::optional<InsertTarget>{};
  }
  if (!oid) co_return std::optional<InsertTarget>{};
  auto rel = co_await pq::exec(conn_.get(),
                               "select n.nspname::text, c.relname::text from pg_catalog.pg_class c join "
                               "pg_catalog.pg_namespace n on n.oid = c.relnamespace where c.oid = $1::oid",
                               pq::params(std::to_string(*oid)));
  if (!rel.ok()) co_return err(rel.error());
  if (PQntuples(rel->get()) != 1) co_return std::optional<InsertTarget>{};
  auto names = co_await pq::exec(conn_.get(),
                                 "select a.attnum::text, a.attname::text from pg_catalog.pg_attribute a where "
                                 "a.attrelid = $1::oid and a.attnum > 0 and not a.attisdropped",
                                 pq::params(std::to_string(*oid)));
  if (!names.ok()) co_return err(names.error());
  std::map<int, std::string> by_num;
  for (int i = 0; i < PQntuples(names->get()); ++i)
    by_num[std::stoi(*pq::cell(names->get(), i, 0))] = *pq::cell(names->get(), i, 1);
  InsertTarget t;
  t.relation = qualified_name(*pq::cell(rel->get(), 0, 0), *pq::cell(rel->get(), 0, 1));
  for (const auto& m : *cols) {
    if (!m.origin) co_return std::optional<InsertTarget>{};
    auto att = std::get<ColumnAddress::Numbered>(m.origin->value).attnum;
    auto it = by_num.find(att);
    if (att < 1 || it == by_num.end()) co_return std::optional<InsertTarget>{};
    t.columns.push_back(quote_identifier(it->second));
  }
  t.preamble = {"set standard_conforming_strings = on", "set datestyle = 'ISO, MDY'"};
  // E'' literals read back the same whatever standard_conforming_strings is.
  t.literal = LiteralKind::EscapeText;
  co_return std::optional<InsertTarget>(std::move(t));
}

}  // namespace qv::driver::postgres
