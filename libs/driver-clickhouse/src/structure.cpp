// A schema's snapshot: relations, their columns and data-skipping indices,
// read with three catalogue queries.
#include <charconv>
#include <limits>

#include "catalog_rows.h"
#include "connection.h"

namespace qv::driver::clickhouse {

std::uint32_t position_of(const std::optional<std::string>& cell) {
  if (!cell) return 0;
  std::string_view s = *cell;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

SchemaSnapshot snapshot_of(std::string_view database, const std::vector<CatalogRow>& relations,
                           const std::vector<CatalogRow>& columns, const std::vector<CatalogRow>& indices) {
  SchemaSnapshot s;
  s.schema = std::string(database);
  for (auto& r : relations) {
    if (!r[0]) continue;
    SnapshotTable t;
    t.name = *r[0];
    t.kind = engine_kind(cell_or_empty(r[1]));
    s.tables.push_back(std::move(t));
  }
  auto find = [&](const std::string& name) -> SnapshotTable* {
    for (auto& t : s.tables)
      if (t.name == name) return &t;
    return nullptr;
  };
  for (auto& r : columns) {
    if (!r[0] || !r[1]) continue;
    SnapshotColumn c;
    c.name = *r[1];
    c.type_name = cell_or_empty(r[2]);
    c.nullable = nullable_type(c.type_name);
    if (r[3] && !r[3]->empty()) c.default_value = *r[3];
    c.position = position_of(r[4]);
    if (auto* t = find(*r[0])) t->columns.push_back(std::move(c));
  }
  for (auto& r : indices) {
    if (!r[0] || !r[1]) continue;
    SnapshotIndex i;
    i.name = *r[1];
    i.columns = {cell_or_empty(r[2])};
    i.unique = false;
    if (auto* t = find(*r[0])) t->indexes.push_back(std::move(i));
  }
  return s;
}

Answer<SchemaSnapshot> ClickhouseConnection::snapshot(ObjectPath schema) {
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(kSnapshotPath)));
  const std::string& db = schema.value[0];
  auto relations = co_await fetch_catalog_rows(client_, sql::kSnapshotRelations, {{"db", db}}, 2);
  if (!relations) co_return err(std::move(relations).error());
  auto columns = co_await fetch_catalog_rows(client_, sql::kSnapshotColumns, {{"db", db}}, 5);
  if (!columns) co_return err(std::move(columns).error());
  auto indices = co_await fetch_catalog_rows(client_, sql::kSnapshotIndices, {{"db", db}}, 3);
  if (!indices) co_return err(std::move(indices).error());
  co_return snapshot_of(db, *relations, *columns, *indices);
}

}  // namespace qv::driver::clickhouse
