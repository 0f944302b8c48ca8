// A schema's structure for a comparison: tables and views with their
// columns, indexes and key and check constraints, from three catalogue
// queries grouped into one snapshot. A schema's entity diagram: its tables
// with their columns, and the foreign keys that leave them, from two
// catalogue queries. And where an object is used.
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

std::array<std::string, 2> diagram_statements(std::string_view database, std::string_view schema) {
  std::string d = bracket_quote(database), s = unicode_literal(schema);
  return {
      "select o.name, c.name, t.name, c.max_length, c.precision, c.scale, c.is_nullable, case when k.column_id is "
      "null then 0 else 1 end from " +
          d + ".sys.tables o join " + d + ".sys.schemas s on s.schema_id = o.schema_id join " + d +
          ".sys.columns c on c.object_id = o.object_id join " + d +
          ".sys.types t on t.user_type_id = c.user_type_id left join ( select ic.object_id, ic.column_id from " + d +
          ".sys.indexes i join " + d +
          ".sys.index_columns ic on ic.object_id = i.object_id and ic.index_id = i.index_id where i.is_primary_key = "
          "1 ) k on k.object_id = c.object_id and k.column_id = c.column_id where s.name = " +
          s + " order by o.name, c.column_id",
      "select fk.name, ps.name, pt.name, pc.name, rs.name, rt.name, rc.name from " + d + ".sys.foreign_keys fk join " +
          d + ".sys.foreign_key_columns fkc on fkc.constraint_object_id = fk.object_id join " + d +
          ".sys.tables pt on pt.object_id = fk.parent_object_id join " + d +
          ".sys.schemas ps on ps.schema_id = pt.schema_id join " + d +
          ".sys.tables rt on rt.object_id = fk.referenced_object_id join " + d +
          ".sys.schemas rs on rs.schema_id = rt.schema_id join " + d +
          ".sys.columns pc on pc.object_id = fkc.parent_object_id and pc.column_id = fkc.parent_column_id join " + d +
          ".sys.columns rc on rc.object_id = fkc.referenced_object_id and rc.column_id = fkc.referenced_column_id "
          "where ps.name = " +
          s + " order by pt.name, fk.name, fkc.constraint_column_id",
  };
}

Answer<Diagram> MssqlConnection::diagram(ObjectPath schema) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kDiagramPath)));
  auto statements = diagram_statements(schema.value[0], schema.value[1]);
  auto cols = co_await run_rows(held->client(), statements[0]);
  if (!cols) co_return err(std::move(cols.error()));
  auto keys = co_await run_rows(held->client(), statements[1]);
  if (!keys) co_return err(std::move(keys.error()));
  Diagram d;
  const std::string& sch = schema.value[1];
  for (const auto& row : *cols) {
    std::string table = read_text_cell(row, 0).value_or("");
    std::string name = sch + "." + table;
    if (d.tables.empty() || d.tables.back().name != name)
      d.tables.push_back(DiagramTable{name, {schema.value[0], sch, "tables", table}, {}, false});
    auto nullable = read_i64_cell(row, 6);
    d.tables.back().columns.push_back(
        DiagramColumn{read_text_cell(row, 1).value_or(""),
                      render_type_name(read_text_cell(row, 2).value_or(""), read_i16_cell(row, 3), read_u8_cell(row, 4),
                                       read_u8_cell(row, 5)),
                      !nullable || *nullable != 0, read_i32_cell(row, 7) == 1});
  }
  for (const auto& row : *keys) {
    std::string name = read_text_cell(row, 0).value_or("");
    std::string from = read_text_cell(row, 1).value_or("") + "." + read_text_cell(row, 2).value_or("");
    if (d.links.empty() || d.links.back().name != name || d.links.back().from != from)
      d.links.push_back(DiagramLink{
          name, from, {}, read_text_cell(row, 4).value_or("") + "." + read_text_cell(row, 5).value_or(""), {}});
    d.links.back().from_columns.push_back(read_text_cell(row, 3).value_or(""));
    d.links.back().to_columns.push_back(read_text_cell(row, 6).value_or(""));
  }
  co_return d;
}

std::string usages_statement(const ObjectPath& path, const std::optional<std::string>& column) {
  const auto& p = path.value;
  std::string db = bracket_quote(p[0]);
  // Each name bracket-quoted, so that a name holding "." or "]" finds its
  // own object instead of being split by the server.
  std::string object = unicode_literal(bracket_quote(p[0]) + "." + bracket_quote(p[1]) + "." + bracket_quote(p[3]));
  std::string filter = column ? "where found.col = " + unicode_literal(*column) + " or found.col is null" : "";
  return "select kind, sch, nm, owner, col from (\n"
         "            select o.type_desc collate database_default as kind,\n"
         "                   s.name collate database_default as sch,\n"
         "                   o.name collate database_default as nm,\n"
         "                   cast(null as nvarchar(128)) as owner,\n"
         "                   cast(null as nvarchar(128)) as col\n"
         "              from " +
         db +
         ".sys.sql_expression_dependencies d\n"
         "              join " +
         db +
         ".sys.objects o on o.object_id = d.referencing_id\n"
         "              join " +
         db +
         ".sys.schemas s on s.schema_id = o.schema_id\n"
         "             where d.referenced_id = object_id(" +
         object +
         ")\n"
         "            union all\n"
         "            select 'FOREIGN_KEY_CONSTRAINT', s.name, fk.name, t.name, c.name\n"
         "              from " +
         db +
         ".sys.foreign_keys fk\n"
         "              join " +
         db +
         ".sys.foreign_key_columns fkc on fkc.constraint_object_id = fk.object_id\n"
         "              join " +
         db +
         ".sys.tables t on t.object_id = fk.parent_object_id\n"
         "              join " +
         db +
         ".sys.schemas s on s.schema_id = t.schema_id\n"
         "              join " +
         db +
         ".sys.columns c\n"
         "                on c.object_id = fkc.referenced_object_id and c.column_id = fkc.referenced_column_id\n"
         "             where fk.referenced_object_id = object_id(" +
         object +
         ")\n"
         "        ) found\n"
         "        " +
         filter +
         "\n"
         "        order by kind, sch, nm, col";
}

Answer<std::vector<Usage>> MssqlConnection::usages(ObjectPath object, std::optional<std::string> column) {
  auto held = co_await lock_client(link_);
  if (!held) co_return err(std::move(held.error()));
  if (object.value.size() != 4) co_return err(AppError::internal(std::string(kUsagesPath)));
  auto rows = co_await run_rows(held->client(), usages_statement(object, column));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<Usage> out;
  for (const auto& row : *rows) {
    auto kind = read_text_cell(row, 0);
    std::string sch = read_text_cell(row, 1).value_or("");
    Usage u;
    u.name = read_text_cell(row, 2).value_or("");
    u.kind = kind == "VIEW"                     ? NodeKind::View
             : kind == "SQL_STORED_PROCEDURE"   ? NodeKind::Procedure
             : kind == "FOREIGN_KEY_CONSTRAINT" ? NodeKind::Constraint
                                                : NodeKind::Function;
    const std::string& db = object.value[0];
    if (u.kind == NodeKind::View) u.path = ObjectPath{{db, sch, "views", u.name}};
    else if (u.kind == NodeKind::Constraint)
      u.path = ObjectPath{{db, sch, "tables", read_text_cell(row, 3).value_or(""), "constraints", u.name}};
    else u.path = ObjectPath{{db, sch, "routines", u.name}};
    u.column = read_text_cell(row, 4);
    out.push_back(std::move(u));
  }
  co_return out;
}

}  // namespace qv::driver::mssql
