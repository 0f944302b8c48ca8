// A schema read whole: the snapshot for a comparison, the diagram of its
// tables and foreign keys, and the plan of a dump.
#include <unordered_map>

#include "connection.h"
#include "qv/driver-oracle/messages.h"

namespace qv::driver::oracle {

namespace {

AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

std::optional<std::string> at(const CatalogueRow& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }

using Grouped = std::unordered_map<std::string, std::vector<const CatalogueRow*>>;

Grouped group_by_table(const std::vector<CatalogueRow>& rows) {
  Grouped g;
  for (const auto& r : rows)
    if (auto t = at(r, 0)) g[*t].push_back(&r);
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

const std::string_view kDumpTransform =
    "begin dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'SEGMENT_ATTRIBUTES', false); "
    "dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'STORAGE', false); "
    "dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'SQLTERMINATOR', false); "
    "dbms_metadata.set_transform_param(dbms_metadata.session_transform, 'PRETTY', true); end;";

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
      c.type_name = at(*r, 2).value_or("");
      c.nullable = at(*r, 3) != "N";
      if (auto d = at(*r, 4)) c.default_value = std::string(trim_unicode_space(*d));
      c.position = position;
      t.columns.push_back(std::move(c));
    }
    for (const auto& [name, rows] : group_by_name(idx[t.name])) {
      SnapshotIndex i;
      i.name = name;
      for (const auto* r : rows) i.columns.push_back(at(*r, 3).value_or(""));
      i.unique = at(*rows.front(), 2) == "UNIQUE";
      t.indexes.push_back(std::move(i));
    }
    for (const auto& [name, rows] : group_by_name(cons[t.name])) {
      SnapshotConstraint c;
      c.name = name;
      for (const auto* r : rows) c.columns.push_back(at(*r, 3).value_or(""));
      auto type = at(*rows.front(), 2);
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
    c.name = at(r, 1).value_or("");
    c.type_name = at(r, 2).value_or("");
    c.nullable = at(r, 3) != "N";
    c.primary_key = at(r, 4) == "1";
    d.tables.back().columns.push_back(std::move(c));
  }
  for (const auto& r : keys) {
    if (r.empty() || !r[0]) continue;
    if (d.links.empty() || d.links.back().name != *r[0]) {
      DiagramLink l;
      l.name = *r[0];
      l.from = S + "." + at(r, 1).value_or("");
      l.to = S + "." + at(r, 3).value_or("");
      d.links.push_back(std::move(l));
    }
    d.links.back().from_columns.push_back(at(r, 2).value_or(""));
    d.links.back().to_columns.push_back(at(r, 4).value_or(""));
  }
  return d;
}

std::string normalise_ddl(std::string_view ddl) {
  std::string_view s = trim_unicode_space(ddl);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  // White space at the end only: what is left after the semicolons.
  std::string_view tail = trim_unicode_space(s);
  std::size_t lead = static_cast<std::size_t>(tail.data() - s.data());
  return std::string(s.substr(0, lead + tail.size()));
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

Answer<DumpPlan> OracleConnection::dump_plan(ObjectPath node) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  const auto& p = node.value;
  if (p.size() != 1 && p.size() != 2)
    co_return err(AppError::internal(std::string(kDumpTakenSchemaTable) + std::to_string(p.size()) + " levels deep"));
  const std::string& schema = p[0];
  if (auto t = co_await statement(h, std::string(kDumpTransform)); !t) co_return err(std::move(t.error()));
  std::vector<std::string> tables;
  if (p.size() == 2) {
    tables.push_back(p[1]);
  } else {
    auto rows = co_await catalogue(
        h, "select table_name from all_tables where owner = " + text_literal(schema) + " order by table_name");
    if (!rows) co_return err(std::move(rows.error()));
    for (const auto& r : *rows)
      if (auto t = at(r, 0)) tables.push_back(*t);
  }
  DumpPlan plan;
  for (const auto& table : tables) {
    auto cols = co_await catalogue(h, "select column_name from all_tab_cols where owner = " + text_literal(schema) +
                                          " and table_name = " + text_literal(table) +
                                          " and virtual_column = 'NO' and hidden_column = 'NO' order by column_id");
    if (!cols) co_return err(std::move(cols.error()));
    std::vector<std::string> names;
    for (const auto& r : *cols)
      if (auto c = at(r, 0)) names.push_back(*c);
    if (names.empty())
      co_return err(AppError::internal(schema + "." + table + " names no column this dump could write"));
    auto ddl = co_await catalogue(h, "select dbms_metadata.get_ddl('TABLE', " + text_literal(table) + ", " +
                                         text_literal(schema) + ") from dual");
    if (!ddl) co_return err(std::move(ddl.error()));
    if (ddl->empty() || !at((*ddl)[0], 0))
      co_return err(AppError::internal(std::string(kServerDescribedNoTable) + schema + "." + table));
    DumpRelation rel;
    rel.path = two_part_path(schema, table);
    rel.qualified = qualified_pair(schema, table);
    rel.relation = rel.qualified;
    rel.name = rel.qualified;
    rel.row_limit = 1;
    rel.create_sql = normalise_ddl(*(*ddl)[0][0]);
    std::string select = "select ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      rel.columns.push_back(quoted_name(names[i]));
      if (i) select += ", ";
      select += rel.columns.back();
    }
    rel.select = select + " from " + rel.qualified;
    rel.row_form = static_cast<std::uint8_t>(LiteralKind::PlainText);
    plan.relations.push_back(std::move(rel));
  }
  if (plan.relations.empty()) co_return err(AppError::internal(std::string(kThereNoTableHere)));
  for (auto s : kSessionSetup) plan.setup.emplace_back(s);
  co_return plan;
}

}  // namespace qv::driver::oracle
