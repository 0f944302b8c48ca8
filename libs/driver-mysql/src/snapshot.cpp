// A schema's structure for a comparison: relations with their columns,
// indexes and constraints, read with three catalogue queries.
#include <charconv>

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

}  // namespace qv::driver::mysql
