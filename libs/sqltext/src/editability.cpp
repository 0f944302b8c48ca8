#include "qv/sqltext/editability.h"

#include <algorithm>

#include "qv/sqltext/ast.h"
#include "qv/sqltext/tokens.h"

namespace qv::sqltext {

namespace {

constexpr std::string_view kCodeNames[] = {"notASelect",        "manyStatements",      "unparsed",
                                           "noSource",          "manySources",         "hasJoin",
                                           "hasDistinct",       "hasGrouping",         "hasSetOperation",
                                           "hasWith",           "hasSubquery",         "hasOrderOrLimit",
                                           "hasLock",           "sourceIsFunction",    "computedColumns",
                                           "ambiguousColumn",   "manyRelations",       "noKey",
                                           "keyNotSelected",    "notUpdatable",        "generated",
                                           "identityAlways",    "noColumnPrivilege",   "columnNotUpdatable",
                                           "notInsertable",     "notDeletable",        "noInsertPrivilege",
                                           "noDeletePrivilege", "requiredNotSelected", "driverCannotSay"};

Dialect grammar_of(int n) {
  switch (n) {
    case 0: return Dialect::Postgres;
    case 1: return Dialect::Sqlite;
    case 2: return Dialect::Mysql;
    case 3: return Dialect::Mssql;
    default: return Dialect::Generic;
  }
}

// A quoted name part is taken as written; an unquoted one is folded as the
// server folds it. PostgreSQL lowers ASCII letters alone, so `Äpfel` is the
// table "Äpfel"; SQLite matches names ignoring the case of ASCII letters
// alone, so the ASCII-lowered name is the same name to it (and the generic
// grammar reads alike). MySQL and SQL Server fold no name: the table's
// collation or the file system decides, and the name goes as written.
std::string name_part(const Ident& id, Dialect d) {
  if (id.quote != 0) return id.value();
  if (d == Dialect::Mysql || d == Dialect::Mssql) return id.raw;
  return ascii_lower(id.raw);
}

EditRefusal refusal(RefusalCode c, std::optional<std::string> detail = std::nullopt) {
  return EditRefusal{c, std::move(detail)};
}

std::string display(const EditSource& s) { return s.schema ? *s.schema + "." + s.name : s.name; }

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace

std::string_view refusal_code_name(RefusalCode c) { return kCodeNames[static_cast<int>(c)]; }

EditSourceResult resolve_edit_source(int grammar, std::string_view statement) {
  Dialect d = grammar_of(grammar);
  auto stmts = parse_statements(d, statement);
  if (!stmts) return RefusalCode::Unparsed;
  if (stmts->size() != 1) return RefusalCode::ManyStatements;
  const Statement& st = (*stmts)[0];
  if (st.kind != Statement::Kind::Query) return RefusalCode::NotASelect;
  const Query& q = *st.query;
  if (q.has_with) return RefusalCode::HasWith;
  if (!q.order_by.empty() || !q.limit.empty() || !q.offset.empty() || !q.fetch.empty())
    return RefusalCode::HasOrderOrLimit;
  if (!q.locks.empty()) return RefusalCode::HasLock;
  if (!q.into.empty()) return RefusalCode::NotASelect;
  if (q.body.kind != SetExpr::Kind::Select) return RefusalCode::HasSetOperation;
  const Select& s = *q.body.select;
  if (!s.into.empty()) return RefusalCode::NotASelect;
  if (s.distinct == "DISTINCT" || s.distinct == "DISTINCT ON") return RefusalCode::HasDistinct;
  if (!s.having.empty() || !s.group_by.empty()) return RefusalCode::HasGrouping;
  if (s.from.empty()) return RefusalCode::NoSource;
  if (s.from.size() > 1) return RefusalCode::ManySources;
  if (!s.from[0].joins.empty()) return RefusalCode::HasJoin;
  const TableFactor& t = s.from[0].relation;
  if (t.kind == TableFactor::Kind::NamedCall) return RefusalCode::SourceIsFunction;
  if (t.kind != TableFactor::Kind::Named) return RefusalCode::HasSubquery;
  const ObjectName& n = t.name;
  if (n.size() == 1) return EditSource{name_part(n[0], d), std::nullopt};
  if (n.size() == 2) return EditSource{name_part(n[1], d), name_part(n[0], d)};
  if (n.size() == 3 && d == Dialect::Mssql) return EditSource{name_part(n[2], d), name_part(n[1], d)};
  return RefusalCode::ManySources;
}

std::string quote_qualified_name(const EditSource& s) {
  if (s.schema) return quote(*s.schema) + "." + quote(s.name);
  return quote(s.name);
}

Editability assess_sqlite_editability(const EditSourceResult& source, const SqliteFacts& facts,
                                      const std::vector<std::string>& cols) {
  if (auto* code = std::get_if<RefusalCode>(&source)) return refusal(*code);
  const EditSource& src = std::get<EditSource>(source);
  std::string name = display(src);
  switch (facts.kind) {
    case SqliteRelationKind::View: return refusal(RefusalCode::NotUpdatable, name);
    case SqliteRelationKind::NotFound: return refusal(RefusalCode::NoSource, name);
    case SqliteRelationKind::Virtual:
    case SqliteRelationKind::Other: return refusal(RefusalCode::SourceIsFunction, name);
    case SqliteRelationKind::Table: break;
  }
  for (std::size_t a = 0; a < cols.size(); ++a)
    for (std::size_t b = a + 1; b < cols.size(); ++b)
      if (cols[a] == cols[b]) return refusal(RefusalCode::AmbiguousColumn, name);
  auto table_col = [&](const std::string& n) -> const SqliteColumnFacts* {
    for (const auto& c : facts.columns)
      if (c.name == n) return &c;
    return nullptr;
  };
  auto result_pos = [&](const std::string& n) -> std::optional<std::uint32_t> {
    for (std::size_t k = 0; k < cols.size(); ++k)
      if (cols[k] == n) return static_cast<std::uint32_t>(k);
    return std::nullopt;
  };
  bool any = false;
  for (const auto& c : cols)
    if (table_col(c)) any = true;
  if (!any) return refusal(RefusalCode::ComputedColumns, name);

  std::vector<const SqliteColumnFacts*> pk;
  for (const auto& c : facts.columns)
    if (c.pk > 0) pk.push_back(&c);
  std::sort(pk.begin(), pk.end(), [](auto* a, auto* b) { return a->pk < b->pk; });
  EditableResult r;
  if (!pk.empty()) {
    for (auto* c : pk) {
      auto pos = result_pos(c->name);
      if (!pos) return refusal(RefusalCode::KeyNotSelected, name);
      r.key.push_back(*pos);
    }
  } else {
    if (facts.without_rowid) return refusal(RefusalCode::NoKey, name);
    auto pos = result_pos("rowid");
    if (!pos) return refusal(RefusalCode::NoKey, name);
    r.key.push_back(*pos);
  }
  r.relation = quote_qualified_name(src);
  r.row_security = false;
  for (std::size_t k = 0; k < cols.size(); ++k) {
    ColumnEdit e;
    e.index = static_cast<std::uint32_t>(k);
    e.attnum = 0;
    e.name = cols[k];
    if (const auto* tc = table_col(cols[k])) {
      e.writable = !tc->generated;
      if (tc->generated) e.reason = RefusalCode::Generated;
      if (tc->notnull && !tc->has_default) r.required.push_back(e.index);
    } else {
      e.writable = false;
      e.reason = RefusalCode::ComputedColumns;
    }
    r.columns.push_back(std::move(e));
  }
  std::string missing;
  for (const auto& c : facts.columns) {
    if (c.notnull && !c.has_default && !result_pos(c.name)) {
      if (!missing.empty()) missing += ", ";
      missing += c.name;
    }
  }
  if (!missing.empty()) r.insert_refusal = refusal(RefusalCode::RequiredNotSelected, missing);
  return r;
}

Editability assess_postgres_editability(const EditSourceResult& source, const std::vector<PgResultColumn>& columns,
                                        const std::optional<PgRelationFacts>& facts) {
  if (auto* code = std::get_if<RefusalCode>(&source)) return refusal(*code);
  const EditSource& src = std::get<EditSource>(source);
  if (!facts) return refusal(RefusalCode::NoSource, display(src));
  const PgRelationFacts& f = *facts;
  if (!f.updatable) return refusal(RefusalCode::NotUpdatable, f.name);
  for (const auto& c : columns)
    if (c.origin && c.origin->table_oid != f.oid) return refusal(RefusalCode::ManyRelations, f.name);
  struct Sel {
    std::uint32_t pos;
    std::int16_t attnum;
  };
  std::vector<Sel> selected;
  for (std::size_t k = 0; k < columns.size(); ++k)
    if (columns[k].origin && columns[k].origin->attnum > 0)
      selected.push_back({static_cast<std::uint32_t>(k), columns[k].origin->attnum});
  if (selected.empty()) return refusal(RefusalCode::ComputedColumns, f.name);
  if (!f.key) return refusal(RefusalCode::NoKey, f.name);
  auto fact = [&](std::int16_t attnum) -> const PgColumnFacts* {
    for (const auto& c : f.columns)
      if (c.attnum == attnum) return &c;
    return nullptr;
  };
  EditableResult r;
  std::string missing;
  for (std::int16_t a : *f.key) {
    bool found = false;
    for (const auto& s : selected) {
      if (s.attnum == a) {
        r.key.push_back(s.pos);
        found = true;
        break;
      }
    }
    if (!found) {
      if (!missing.empty()) missing += ", ";
      const PgColumnFacts* c = fact(a);
      missing += c ? c->name : "?";
    }
  }
  if (!missing.empty()) return refusal(RefusalCode::KeyNotSelected, missing);
  r.relation = f.name;
  r.row_security = f.row_security;
  for (const auto& s : selected) {
    ColumnEdit e;
    e.index = s.pos;
    e.attnum = s.attnum;
    const PgColumnFacts* c = fact(s.attnum);
    if (!c) {
      e.writable = false;
      e.reason = RefusalCode::ColumnNotUpdatable;
    } else {
      e.name = c->name;
      if (c->kind == PgColumnKind::Generated) {
        e.reason = RefusalCode::Generated;
      } else if (c->kind == PgColumnKind::IdentityAlways) {
        e.reason = RefusalCode::IdentityAlways;
      } else if (!c->updatable) {
        e.reason = RefusalCode::ColumnNotUpdatable;
      } else if (!c->may_update) {
        e.reason = RefusalCode::NoColumnPrivilege;
      } else {
        e.writable = true;
      }
      if (c->not_null && !c->server_supplies) r.required.push_back(s.pos);
    }
    r.columns.push_back(std::move(e));
  }
  // Insert.
  if (!f.insertable) {
    r.insert_refusal = refusal(RefusalCode::NotInsertable, f.name);
  } else {
    bool any_required = false, required_without = false, any_may_insert = false;
    for (const auto& s : selected) {
      const PgColumnFacts* c = fact(s.attnum);
      if (!c) continue;
      if (c->may_insert) any_may_insert = true;
      if (c->not_null && !c->server_supplies) {
        any_required = true;
        if (!c->may_insert) required_without = true;
      }
    }
    if (required_without || (!any_required && !any_may_insert)) {
      r.insert_refusal = refusal(RefusalCode::NoInsertPrivilege, f.name);
    } else {
      std::string names;
      for (const auto& c : f.columns) {
        if (!c.not_null || c.server_supplies) continue;
        bool sel = false;
        for (const auto& s : selected)
          if (s.attnum == c.attnum) sel = true;
        if (!sel) {
          if (!names.empty()) names += ", ";
          names += c.name;
        }
      }
      if (!names.empty()) r.insert_refusal = refusal(RefusalCode::RequiredNotSelected, names);
    }
  }
  if (!f.deletable) r.delete_refusal = refusal(RefusalCode::NotDeletable, f.name);
  else if (!f.may_delete) r.delete_refusal = refusal(RefusalCode::NoDeletePrivilege, f.name);
  return r;
}

std::optional<std::string> usages_over_cap(std::size_t count) {
  if (count <= kUsagesCap) return std::nullopt;
  return std::to_string(count) + " things depend on this object and a list carries " + std::to_string(kUsagesCap);
}

}  // namespace qv::sqltext
