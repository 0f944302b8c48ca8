// A schema read whole: the snapshot for a comparison, the diagram of its
// tables and foreign keys, and what the server records as using a table.
#include <unordered_map>

#include "connection.h"
#include "qv/driver-oracle/messages.h"
#include "rows.h"

namespace qv::driver::oracle {

namespace {

using Grouped = std::unordered_map<std::string, std::vector<const CatalogueRow*>>;

Grouped group_by_table(const std::vector<CatalogueRow>& rows) {
  Grouped g;
  for (const auto& r : rows)
    if (auto t = cell_text(r, 0)) g[*t].push_back(&r);
  return g;
}

// Rows of one table grouped by their second cell, in order of first appearance.
std::vector<std::pair<std::string, std::vector<const CatalogueRow*>>> group_by_name(
    const std::vector<const CatalogueRow*>& rows) {
  std::vector<std::pair<std::string, std::vector<const CatalogueRow*>>> out;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto* r : rows) {
    if (r->size() < 2 || !(*r)[1]) continue;
    auto [it, fresh] = index.try_emplace(*(*r)[1], out.size());
    if (fresh) out.push_back({*(*r)[1], {}});
    out[it->second].second.push_back(r);
  }
  return out;
}

}  // namespace

std::vector<std::string> snapshot_sql(std::string_view schema) {
  std::string O = text_literal(schema);
  return {
      "select object_name, object_type from all_objects where owner = " + O +
          " and object_type in ('TABLE','VIEW') order by object_name",
      "select table_name, column_name, " + column_type_sql("") +
          ", nullable, data_default from all_tab_columns where owner = " + O + " order by table_name, column_id",
      "select c.table_name, c.constraint_name, c.constraint_type, cc.column_name from all_constraints c join "
      "all_cons_columns cc on cc.owner = c.owner and cc.constraint_name = c.constraint_name where c.owner = " +
          O + " and c.constraint_type in ('P','R','U','C') order by c.table_name, c.constraint_name, cc.position",
      "select i.table_name, i.index_name, i.uniqueness, ic.column_name from all_indexes i join all_ind_columns ic on "
      "ic.index_owner = i.owner and ic.index_name = i.index_name where i.owner = " +
          O + " order by i.table_name, i.index_name, ic.column_position",
  };
}

SchemaSnapshot snapshot_of_rows(std::string_view schema, const std::vector<CatalogueRow>& objects,
                                const std::vector<CatalogueRow>& columns, const std::vector<CatalogueRow>& constraints,
                                const std::vector<CatalogueRow>& indexes) {
  Grouped cols = group_by_table(columns), cons = group_by_table(constraints), idx = group_by_table(indexes);
  SchemaSnapshot snap;
  snap.schema = std::string(schema);
  for (const auto& o : objects) {
    if (o.size() < 2 || !o[0]) continue;
    SnapshotTable t;
    t.name = *o[0];
    t.kind = o[1] && *o[1] == "VIEW" ? NodeKind::View : NodeKind::Table;
    std::uint32_t position = 0;
    for (const auto* r : cols[t.name]) {
      if (position != UINT32_MAX) ++position;
      if (r->size() < 2 || !(*r)[1]) continue;
      SnapshotColumn c;
      c.name = *(*r)[1];
      c.type_name = cell_text(*r, 2).value_or("");
      c.nullable = cell_text(*r, 3) != "N";
      if (auto d = cell_text(*r, 4)) c.default_value = std::string(trim_unicode_space(*d));
      c.position = position;
      t.columns.push_back(std::move(c));
    }
    for (const auto& [name, rows] : group_by_name(idx[t.name])) {
      SnapshotIndex i;
      i.name = name;
      for (const auto* r : rows) i.columns.push_back(cell_text(*r, 3).value_or(""));
      i.unique = cell_text(*rows.front(), 2) == "UNIQUE";
      t.indexes.push_back(std::move(i));
    }
    for (const auto& [name, rows] : group_by_name(cons[t.name])) {
      SnapshotConstraint c;
      c.name = name;
      for (const auto* r : rows) c.columns.push_back(cell_text(*r, 3).value_or(""));
      auto type = cell_text(*rows.front(), 2);
      c.kind = type == "P" ? "primaryKey" : type == "R" ? "foreignKey" : type == "U" ? "unique" : "check";
      t.constraints.push_back(std::move(c));
    }
    snap.tables.push_back(std::move(t));
  }
  return snap;
}

std::vector<std::string> diagram_sql(std::string_view schema) {
  std::string O = text_literal(schema);
  return {
      "select c.table_name, c.column_name, " + column_type_sql("c.") +
          ", c.nullable, case when k.column_name is null then 0 else 1 end from all_tab_columns c join all_tables t "
          "on t.owner = c.owner and t.table_name = c.table_name left join ( select cc.table_name, cc.column_name "
          "from all_constraints p join all_cons_columns cc on cc.owner = p.owner and cc.constraint_name = "
          "p.constraint_name where p.owner = " +
          O +
          " and p.constraint_type = 'P' ) k on k.table_name = c.table_name and k.column_name = c.column_name where "
          "c.owner = " +
          O + " order by c.table_name, c.column_id",
      "select c.constraint_name, c.table_name, cc.column_name, rc.table_name, rcc.column_name from all_constraints c "
      "join all_cons_columns cc on cc.owner = c.owner and cc.constraint_name = c.constraint_name join "
      "all_constraints rc on rc.owner = c.r_owner and rc.constraint_name = c.r_constraint_name join "
      "all_cons_columns rcc on rcc.owner = rc.owner and rcc.constraint_name = rc.constraint_name and rcc.position = "
      "cc.position where c.owner = " +
          O + " and c.constraint_type = 'R' order by c.table_name, c.constraint_name, cc.position",
  };
}

Diagram diagram_of_rows(std::string_view schema, const std::vector<CatalogueRow>& columns,
                        const std::vector<CatalogueRow>& keys) {
  Diagram d;
  std::string S(schema);
  for (const auto& r : columns) {
    if (r.empty() || !r[0]) continue;
    std::string q = S + "." + *r[0];
    if (d.tables.empty() || d.tables.back().name != q) {
      DiagramTable t;
      t.name = q;
      t.path = {S, *r[0]};
      d.tables.push_back(std::move(t));
    }
    DiagramColumn c;
    c.name = cell_text(r, 1).value_or("");
    c.type_name = cell_text(r, 2).value_or("");
    c.nullable = cell_text(r, 3) != "N";
    c.primary_key = cell_text(r, 4) == "1";
    d.tables.back().columns.push_back(std::move(c));
  }
  for (const auto& r : keys) {
    if (r.empty() || !r[0]) continue;
    if (d.links.empty() || d.links.back().name != *r[0]) {
      DiagramLink l;
      l.name = *r[0];
      l.from = S + "." + cell_text(r, 1).value_or("");
      l.to = S + "." + cell_text(r, 3).value_or("");
      d.links.push_back(std::move(l));
    }
    d.links.back().from_columns.push_back(cell_text(r, 2).value_or(""));
    d.links.back().to_columns.push_back(cell_text(r, 4).value_or(""));
  }
  return d;
}

Answer<SchemaSnapshot> OracleConnection::snapshot(ObjectPath schema) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  if (schema.value.empty()) co_return err(AppError::internal(std::string(kSnapshotNeedsSchemaRead)));
  const std::string& s = schema.value[0];
  std::vector<std::vector<CatalogueRow>> parts;
  for (auto& sql : snapshot_sql(s)) {
    auto rows = co_await catalogue(h, std::move(sql));
    if (!rows) co_return err(std::move(rows.error()));
    parts.push_back(std::move(*rows));
  }
  co_return snapshot_of_rows(s, parts[0], parts[1], parts[2], parts[3]);
}

Answer<Diagram> OracleConnection::diagram(ObjectPath schema) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(kDiagramDrawnSchemaPath)));
  std::vector<std::vector<CatalogueRow>> parts;
  for (auto& sql : diagram_sql(schema.value[0])) {
    auto rows = co_await catalogue(h, std::move(sql));
    if (!rows) co_return err(std::move(rows.error()));
    parts.push_back(std::move(*rows));
  }
  co_return diagram_of_rows(schema.value[0], parts[0], parts[1]);
}
std::string usages_sql(std::string_view schema, std::string_view relation, const std::optional<std::string>& column) {
  std::string S = text_literal(schema), R = text_literal(relation);
  std::string F = column ? "where found.col = " + text_literal(*column) + " or found.col is null" : std::string();
  auto line = [](int spaces, const std::string& text) {
    return std::string(static_cast<std::size_t>(spaces), ' ') + text;
  };
  std::vector<std::string> lines = {
      line(0, "select kind, owner, nm, tbl, col from ("),
      line(12, "select d.type as kind, d.owner as owner, d.name as nm,"),
      line(19, "cast(null as varchar2(128)) as tbl, cast(null as varchar2(128)) as col"),
      line(14, "from all_dependencies d"),
      line(13, "where d.referenced_owner = " + S + " and d.referenced_name = " + R),
      line(15, "and d.referenced_type in ('TABLE', 'VIEW')"),
      line(12, "union all"),
      line(12, "select 'CONSTRAINT', c.owner, c.constraint_name, c.table_name, cc.column_name"),
      line(14, "from all_constraints c"),
      line(14, "join all_constraints p"),
      line(16, "on p.owner = c.r_owner and p.constraint_name = c.r_constraint_name"),
      line(14, "join all_cons_columns cc"),
      line(16, "on cc.owner = p.owner and cc.constraint_name = p.constraint_name"),
      line(13, "where c.constraint_type = 'R' and p.owner = " + S + " and p.table_name = " + R),
      line(8, ") found"),
      line(8, F),
      line(8, "order by kind, owner, nm, col"),
  };
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

Usage usage_of_row(const CatalogueRow& row) {
  auto kind = cell_text(row, 0);
  Usage u;
  if (kind == "VIEW") u.kind = NodeKind::View;
  else if (kind == "PROCEDURE") u.kind = NodeKind::Procedure;
  else if (kind == "CONSTRAINT") u.kind = NodeKind::Constraint;
  else if (kind == "MATERIALIZED VIEW") u.kind = NodeKind::MaterializedView;
  else u.kind = NodeKind::Function;
  std::string owner = cell_text(row, 1).value_or("");
  u.name = cell_text(row, 2).value_or("");
  u.path = two_part_path(owner, kind == "CONSTRAINT" ? cell_text(row, 3).value_or("") : u.name);
  u.column = cell_text(row, 4);
  return u;
}

Answer<std::vector<Usage>> OracleConnection::usages(ObjectPath object, std::optional<std::string> column) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  if (object.value.size() != 2) co_return err(AppError::internal(std::string(kUsagesAreAskedRelation)));
  auto rows = co_await catalogue(h, usages_sql(object.value[0], object.value[1], column));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<Usage> out;
  for (const auto& row : *rows) out.push_back(usage_of_row(row));
  co_return out;
}
}  // namespace qv::driver::oracle
