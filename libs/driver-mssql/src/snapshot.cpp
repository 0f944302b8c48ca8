// A schema's structure for a comparison: tables and views with their
// columns, indexes and key and check constraints, from three catalogue
// queries grouped into one snapshot.
#include "connection.h"

namespace qv::driver::mssql {

namespace {

std::string_view trimmed_code(const std::optional<std::string>& s) {
  std::string_view v = s ? std::string_view(*s) : std::string_view();
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return v;
}

SnapshotTable* table_named(std::vector<SnapshotTable>& tables, const std::string& name) {
  for (auto& t : tables)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace

std::array<std::string, 3> snapshot_statements(std::string_view database, std::string_view schema) {
  std::string d = bracket_quote(database), s = unicode_literal(schema);
  return {
      "select o.name, o.type_desc, c.name, t.name, c.max_length, c.precision, c.scale, c.is_nullable, c.column_id, "
      "dc.definition from " +
          d + ".sys.objects o join " + d + ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.columns c on c.object_id = o.object_id join " + d +
          ".sys.types t on t.user_type_id = c.user_type_id left join " + d +
          ".sys.default_constraints dc on dc.parent_object_id = c.object_id and dc.parent_column_id = c.column_id "
          "where s.name = " +
          s + " and o.type in ('U', 'V') order by o.name, c.column_id",
      "select o.name, i.name, i.is_unique, c.name from " + d + ".sys.indexes i join " + d +
          ".sys.objects o on o.object_id = i.object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id join " + d +
          ".sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id where s.name = " + s +
          " and i.name is not null and ic.key_ordinal > 0 order by o.name, i.name, ic.key_ordinal",
      "select o.name as table_name, kc.name as constraint_name, kc.type as kind, ic.key_ordinal as ord, c.name as "
      "column_name from " +
          d + ".sys.key_constraints kc join " + d + ".sys.objects o on o.object_id = kc.parent_object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.index_columns ic on ic.object_id = kc.parent_object_id and ic.index_id = kc.unique_index_id join " + d +
          ".sys.columns c on c.object_id = ic.object_id and c.column_id = ic.column_id where s.name = " + s +
          " union all select o.name, fk.name, 'FK', fkc.constraint_column_id, c.name from " + d +
          ".sys.foreign_keys fk join " + d + ".sys.objects o on o.object_id = fk.parent_object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.foreign_key_columns fkc on fkc.constraint_object_id = fk.object_id join " + d +
          ".sys.columns c on c.object_id = fkc.parent_object_id and c.column_id = fkc.parent_column_id where s.name "
          "= " +
          s + " union all select o.name, cc.name, 'CK', 0, c.name from " + d + ".sys.check_constraints cc join " + d +
          ".sys.objects o on o.object_id = cc.parent_object_id join " + d +
          ".sys.schemas s on s.schema_id = o.schema_id left join " + d +
          ".sys.columns c on c.object_id = cc.parent_object_id and c.column_id = cc.parent_column_id where s.name = " +
          s + " order by table_name, constraint_name, ord",
  };
}

Answer<SchemaSnapshot> MssqlConnection::snapshot(ObjectPath schema) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kSnapshotPath)));
  auto statements = snapshot_statements(schema.value[0], schema.value[1]);
  auto cols = co_await run_rows(held->client(), statements[0]);
  if (!cols) co_return err(std::move(cols.error()));
  auto idx = co_await run_rows(held->client(), statements[1]);
  if (!idx) co_return err(std::move(idx.error()));
  auto cons = co_await run_rows(held->client(), statements[2]);
  if (!cons) co_return err(std::move(cons.error()));

  SchemaSnapshot snap;
  snap.schema = schema.value[1];
  auto& tables = snap.tables;
  for (const auto& row : *cols) {
    std::string name = read_text_cell(row, 0).value_or("");
    if (tables.empty() || tables.back().name != name) {
      SnapshotTable t;
      t.name = name;
      t.kind = read_text_cell(row, 1) == "VIEW" ? NodeKind::View : NodeKind::Table;
      tables.push_back(std::move(t));
    }
    SnapshotColumn c;
    c.name = read_text_cell(row, 2).value_or("");
    c.type_name = render_type_name(read_text_cell(row, 3).value_or(""), read_i16_cell(row, 4), read_u8_cell(row, 5),
                                   read_u8_cell(row, 6));
    auto nullable = read_i64_cell(row, 7);
    c.nullable = !nullable || *nullable != 0;
    c.position = static_cast<std::uint32_t>(std::max<std::int64_t>(0, read_i64_cell(row, 8).value_or(0)));
    c.default_value = read_text_cell(row, 9);
    tables.back().columns.push_back(std::move(c));
  }
  for (const auto& row : *idx) {
    SnapshotTable* t = table_named(tables, read_text_cell(row, 0).value_or(""));
    if (!t) continue;
    std::string name = read_text_cell(row, 1).value_or("");
    if (t->indexes.empty() || t->indexes.back().name != name)
      t->indexes.push_back(SnapshotIndex{name, {}, read_bit_cell(row, 2)});
    t->indexes.back().columns.push_back(read_text_cell(row, 3).value_or(""));
  }
  for (const auto& row : *cons) {
    SnapshotTable* t = table_named(tables, read_text_cell(row, 0).value_or(""));
    if (!t) continue;
    auto code = read_text_cell(row, 2);
    std::string_view k = trimmed_code(code);
    std::string kind = k == "PK"   ? "primaryKey"
                       : k == "UQ" ? "unique"
                       : k == "FK" ? "foreignKey"
                       : k == "CK" ? "check"
                                   : "";
    if (kind.empty()) continue;
    std::string name = read_text_cell(row, 1).value_or("");
    if (t->constraints.empty() || t->constraints.back().name != name)
      t->constraints.push_back(SnapshotConstraint{name, kind, {}});
    if (auto col = read_text_cell(row, 4)) t->constraints.back().columns.push_back(std::move(*col));
  }
  co_return snap;
}

}  // namespace qv::driver::mssql
