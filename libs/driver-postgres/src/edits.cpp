// Grid editing on PostgreSQL: whether a statement's result can be edited,
// the facts of its relation, and applying an edit set row by row under
// savepoints so that each row succeeds or fails on its own.
#include <string>

#include "connection.h"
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
  auto rel = co_await pq::exec(c, st.relation, pq::params(id));
  if (!rel.ok()) co_return err(rel.error());
  auto cols = co_await pq::exec(c, st.columns, pq::params(id));
  if (!cols.ok()) co_return err(cols.error());
  auto keys = co_await pq::exec(c, st.keys, pq::params(id));
  if (!keys.ok()) co_return err(keys.error());

  const PGresult* r = rel->get();
  if (PQntuples(r) != 1) co_return err(AppError::query(std::string(kRelationResultNoLonger)));
  sqltext::PgRelationFacts f;
  f.oid = oid;
  f.name = qualified_name(named(r, 0, "schema").value_or(""), named(r, 0, "name").value_or(""));
  f.row_security = truth(named(r, 0, "row_security"));
  f.updatable = truth(named(r, 0, "updatable"));
  f.insertable = truth(named(r, 0, "insertable"));
  f.deletable = truth(named(r, 0, "deletable"));
  f.may_delete = truth(named(r, 0, "may_delete"));

  const PGresult* cr = cols->get();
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

  const PGresult* kr = keys->get();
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

Answer<std::vector<std::string>> PostgresConnection::render_edits(std::string sql, EditSet set) {
  auto result = co_await editable_for(sql, set);
  if (!result.ok()) co_return err(result.error());
  std::vector<std::string> out;
  for (const auto& row : set.rows)
    if (auto st = build_row_statement(*result, row)) out.push_back(inline_parameters(st->text, st->params));
  co_return out;
}

Answer<EditReport> PostgresConnection::apply_edit_rows(const EditableResult& result, const EditSet& set,
                                                       std::optional<AppError>& loop_error) {
  PGconn* c = conn_.get();
  const std::string row_savepoint(kRowSavepoint);
  EditReport report;
  const std::size_t n = set.rows.size();
  for (std::size_t i = 0; i < n; ++i) {
    const RowEdit& row = set.rows[i];
    std::optional<EditFailure> failure;
    if (auto st = build_row_statement(result, row)) {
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
  auto report = co_await apply_edit_rows(*editable, request.set, loop_error);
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

}  // namespace qv::driver::postgres
