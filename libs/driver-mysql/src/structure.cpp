// A schema's structure: for a comparison, relations with their columns,
// indexes and constraints, read with three catalogue queries; its diagram;
// and what depends on a relation. Names go into the catalogue reads' text
// only as text literals.
#include <charconv>

#include "catalog_rows.h"
#include "connection.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::mysql {

namespace {
std::string text_at(const CatalogRow& row, std::size_t i) { return i < row.size() && row[i] ? *row[i] : ""; }

std::uint32_t position_of(const std::optional<std::string>& v) {
  if (!v) return 0;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint32_t out = 0;
  if (s.empty() || s.front() < '0' || s.front() > '9') return 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return out;
}

SnapshotTable* relation_named(SchemaSnapshot& s, const std::string& name) {
  for (auto& t : s.tables)
    if (t.name == name) return &t;
  return nullptr;
}
}  // namespace

std::string snapshot_relations_statement(std::string_view schema) {
  return "select tab.TABLE_NAME, tab.TABLE_TYPE, col.COLUMN_NAME, col.COLUMN_TYPE,\n" + std::string(16, ' ') +
         "col.IS_NULLABLE, col.COLUMN_DEFAULT, col.ORDINAL_POSITION\n         from information_schema.TABLES tab\n"
         "         join information_schema.COLUMNS col\n              on col.TABLE_SCHEMA = tab.TABLE_SCHEMA and "
         "col.TABLE_NAME = tab.TABLE_NAME\n         where tab.TABLE_SCHEMA = " +
         text_literal(schema) + "\n         order by tab.TABLE_NAME, col.ORDINAL_POSITION";
}

std::string snapshot_indexes_statement(std::string_view schema) {
  return "select TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME\n         from information_schema.STATISTICS\n"
         "         where TABLE_SCHEMA = " +
         text_literal(schema) + "\n         order by TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX";
}

std::string snapshot_constraints_statement(std::string_view schema) {
  return "select tc.TABLE_NAME, tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE, kcu.COLUMN_NAME\n"
         "         from information_schema.TABLE_CONSTRAINTS tc\n"
         "         left join information_schema.KEY_COLUMN_USAGE kcu\n"
         "              on kcu.CONSTRAINT_SCHEMA = tc.CONSTRAINT_SCHEMA\n"
         "             and kcu.CONSTRAINT_NAME = tc.CONSTRAINT_NAME\n"
         "             and kcu.TABLE_NAME = tc.TABLE_NAME\n"
         "         where tc.TABLE_SCHEMA = " +
         text_literal(schema) + "\n         order by tc.TABLE_NAME, tc.CONSTRAINT_NAME, kcu.ORDINAL_POSITION";
}

SchemaSnapshot snapshot_of_rows(Flavour f, std::string_view schema, const CatalogRows& relations,
                                const CatalogRows& indexes, const CatalogRows& constraints) {
  SchemaSnapshot s;
  s.schema = std::string(schema);
  for (const auto& row : relations.rows) {
    std::string name = text_at(row, 0);
    // A sequence is listed among the tables, with the columns of its state
    // (next_not_cached_value, ...); it is none.
    if (text_at(row, 1) == "SEQUENCE") {
      if (s.sequences.empty() || s.sequences.back() != name) s.sequences.push_back(std::move(name));
      continue;
    }
    if (s.tables.empty() || s.tables.back().name != name) {
      SnapshotTable t;
      t.name = name;
      std::string type = text_at(row, 1);
      t.kind = type == "VIEW" || type == "SYSTEM VIEW" ? NodeKind::View : NodeKind::Table;
      s.tables.push_back(std::move(t));
    }
    SnapshotColumn c;
    c.name = text_at(row, 2);
    c.type_name = text_at(row, 3);
    c.nullable = text_at(row, 4) == "YES";
    if (row.size() > 5 && row[5] && !(f == Flavour::MariaDb && *row[5] == "NULL")) c.default_value = row[5];
    c.position = position_of(row.size() > 6 ? row[6] : std::nullopt);
    s.tables.back().columns.push_back(std::move(c));
  }
  for (const auto& row : indexes.rows) {
    SnapshotTable* t = relation_named(s, text_at(row, 0));
    if (!t) continue;
    std::string name = text_at(row, 1);
    if (t->indexes.empty() || t->indexes.back().name != name)
      t->indexes.push_back(SnapshotIndex{name, {}, text_at(row, 2) == "0"});
    t->indexes.back().columns.push_back(text_at(row, 3));
  }
  for (const auto& row : constraints.rows) {
    SnapshotTable* t = relation_named(s, text_at(row, 0));
    if (!t) continue;
    std::string type = text_at(row, 2);
    std::string kind = type == "PRIMARY KEY"   ? "primaryKey"
                       : type == "FOREIGN KEY" ? "foreignKey"
                       : type == "UNIQUE"      ? "unique"
                       : type == "CHECK"       ? "check"
                                               : "";
    if (kind.empty()) continue;
    std::string name = text_at(row, 1);
    if (t->constraints.empty() || t->constraints.back().name != name)
      t->constraints.push_back(SnapshotConstraint{name, kind, {}});
    if (row.size() > 3 && row[3]) t->constraints.back().columns.push_back(*row[3]);
  }
  return s;
}

Answer<SchemaSnapshot> MysqlConnection::snapshot(ObjectPath schema) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kSnapshotTakenSchema)));
  const std::string& s = schema.value[0];
  auto& c = held->c();
  auto rel = co_await c.query_all(snapshot_relations_statement(s));
  if (!rel) co_return err(to_app_error(rel.error()));
  auto idx = co_await c.query_all(snapshot_indexes_statement(s));
  if (!idx) co_return err(to_app_error(idx.error()));
  auto con = co_await c.query_all(snapshot_constraints_statement(s));
  if (!con) co_return err(to_app_error(con.error()));
  held->guard.unlock();
  co_return snapshot_of_rows(flavour_, s, CatalogRows{std::move(rel->rows)}, CatalogRows{std::move(idx->rows)},
                             CatalogRows{std::move(con->rows)});
}

std::string usages_statement(std::string_view schema, std::string_view relation,
                             std::optional<std::string_view> column) {
  std::string s = text_literal(schema), r = text_literal(relation);
  std::string filter = column ? "where found.col = " + text_literal(*column) + " or found.col is null" : "";
  auto pad = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
  return "select kind, db, nm, owner, col from (\n" + pad(12) +
         "select 'view' as kind, u.view_schema as db, u.view_name as nm,\n" + pad(19) +
         "cast(null as char(64)) as owner, cast(null as char(64)) as col\n" + pad(14) +
         "from information_schema.view_table_usage u\n" + pad(13) + "where u.table_schema = " + s +
         " and u.table_name = " + r + "\n" + pad(12) + "union all\n" + pad(12) +
         "select 'constraint', k.constraint_schema, k.constraint_name, k.table_name,\n" + pad(19) +
         "k.referenced_column_name\n" + pad(14) + "from information_schema.key_column_usage k\n" + pad(13) +
         "where k.referenced_table_schema = " + s + " and k.referenced_table_name = " + r + "\n" + pad(8) +
         ") found\n" + pad(8) + filter + "\n" + pad(8) + "order by kind, db, nm, col";
}

std::vector<Usage> usages_of_rows(const CatalogRows& rows) {
  std::vector<Usage> out;
  for (const auto& row : rows.rows) {
    Usage u;
    std::string db = cell_text(row, 1), nm = cell_text(row, 2);
    u.name = nm;
    if (cell_text(row, 0) == "constraint") {
      u.kind = NodeKind::Constraint;
      u.path = path_of({db, "tables", cell_text(row, 3), "constraints", nm});
      if (row.size() > 4 && row[4]) u.column = row[4];
    } else {
      u.kind = NodeKind::View;
      u.path = path_of({db, "views", nm});
    }
    out.push_back(std::move(u));
  }
  return out;
}

// A table with system versioning is a table of rows like any other, listed
// apart from the base tables; its period columns are drawn as the server
// reports them (none when the table keeps them implicitly).
std::string diagram_columns_statement(std::string_view schema) {
  std::string p(9, ' ');
  return "select col.TABLE_NAME, col.COLUMN_NAME, col.COLUMN_TYPE, col.IS_NULLABLE, col.COLUMN_KEY\n" + p +
         "from information_schema.COLUMNS col\n" + p + "join information_schema.TABLES tab\n" + std::string(14, ' ') +
         "on tab.TABLE_SCHEMA = col.TABLE_SCHEMA and tab.TABLE_NAME = col.TABLE_NAME\n" + p +
         "where col.TABLE_SCHEMA = " + text_literal(schema) +
         " and tab.TABLE_TYPE in ('BASE TABLE', 'SYSTEM VERSIONED')\n" + p +
         "order by col.TABLE_NAME, col.ORDINAL_POSITION";
}

std::string diagram_keys_statement(std::string_view schema) {
  std::string p(9, ' ');
  return "select CONSTRAINT_NAME, TABLE_NAME, COLUMN_NAME,\n" + std::string(16, ' ') +
         "REFERENCED_TABLE_SCHEMA, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME\n" + p +
         "from information_schema.KEY_COLUMN_USAGE\n" + p + "where TABLE_SCHEMA = " + text_literal(schema) +
         " and REFERENCED_TABLE_NAME is not null\n" + p + "order by TABLE_NAME, CONSTRAINT_NAME, ORDINAL_POSITION";
}

Diagram diagram_of_rows(std::string_view schema, const CatalogRows& columns, const CatalogRows& keys) {
  Diagram d;
  for (const auto& row : columns.rows) {
    std::string table = cell_text(row, 0);
    std::string name = std::string(schema) + "." + table;
    if (d.tables.empty() || d.tables.back().name != name) {
      DiagramTable t;
      t.name = name;
      t.path = {std::string(schema), "tables", table};
      t.outside = false;
      d.tables.push_back(std::move(t));
    }
    DiagramColumn c;
    c.name = cell_text(row, 1);
    c.type_name = cell_text(row, 2);
    c.nullable = cell_text(row, 3) == "YES";
    c.primary_key = cell_text(row, 4) == "PRI";
    d.tables.back().columns.push_back(std::move(c));
  }
  for (const auto& row : keys.rows) {
    std::string name = cell_text(row, 0);
    if (d.links.empty() || d.links.back().name != name) {
      DiagramLink l;
      l.name = name;
      l.from = std::string(schema) + "." + cell_text(row, 1);
      l.to = cell_text(row, 3) + "." + cell_text(row, 4);
      d.links.push_back(std::move(l));
    }
    d.links.back().from_columns.push_back(cell_text(row, 2));
    d.links.back().to_columns.push_back(cell_text(row, 5));
  }
  return d;
}

Answer<std::vector<Usage>> MysqlConnection::usages(ObjectPath object, std::optional<std::string> column) {
  if (flavour_ != Flavour::Mysql) co_return err(refuse(phrase::kUsages));
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (object.value.size() != 3) co_return err(AppError::internal(std::string(msg::kUsagesAreAskedRelation)));
  auto got = co_await held->c().query_all(usages_statement(
      object.value[0], object.value[2], column ? std::optional<std::string_view>(*column) : std::nullopt));
  if (!got) co_return err(to_app_error(got.error()));
  co_return usages_of_rows(CatalogRows{std::move(got->rows)});
}

Answer<Diagram> MysqlConnection::diagram(ObjectPath schema) {
  auto held = co_await lock_client();
  if (!held) co_return err(std::move(held).error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(msg::kDiagramDrawnSchema)));
  auto& c = held->c();
  auto cols = co_await c.query_all(diagram_columns_statement(schema.value[0]));
  if (!cols) co_return err(to_app_error(cols.error()));
  auto keys = co_await c.query_all(diagram_keys_statement(schema.value[0]));
  if (!keys) co_return err(to_app_error(keys.error()));
  co_return diagram_of_rows(schema.value[0], CatalogRows{std::move(cols->rows)}, CatalogRows{std::move(keys->rows)});
}

}  // namespace qv::driver::mysql
