// The tree and search: the statements that read each level and the
// needle's matches, and the nodes made of their rows.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "connection.h"
#include "rows.h"

namespace qv::driver::oracle {

std::string column_type_sql(std::string_view prefix) {
  std::string P(prefix);
  return "case when " + P + "data_type = 'NUMBER' and " + P + "data_precision is not null and nvl(" + P +
         "data_scale, 0) = 0 then 'NUMBER(' || " + P + "data_precision || ')' when " + P + "data_type = 'NUMBER' and " +
         P + "data_precision is not null then 'NUMBER(' || " + P + "data_precision || ',' || " + P +
         "data_scale || ')' when " + P + "data_type = 'NUMBER' and " + P + "data_scale = 0 then 'NUMBER(*,0)' when " +
         P + "data_type = 'FLOAT' and " + P + "data_precision is not null then 'FLOAT(' || " + P +
         "data_precision || ')' when " + P + "data_type in ('VARCHAR2', 'CHAR') then " + P + "data_type || '(' || " +
         P + "char_length || case when " + P + "char_used = 'C' then ' CHAR' end || ')' when " + P +
         "data_type in ('NVARCHAR2', 'NCHAR') then " + P + "data_type || '(' || " + P + "char_length || ')' when " + P +
         "data_type in ('RAW', 'UROWID') then " + P + "data_type || '(' || " + P + "data_length || ')' else " + P +
         "data_type end";
}

std::string children_sql(const ObjectPath& path, bool show_system) {
  const auto& p = path.value;
  if (p.empty()) {
    std::string s =
        "select username, case when username = sys_context('USERENV', 'CURRENT_SCHEMA') then 'current' end from "
        "all_users";
    if (!show_system) s += " where oracle_maintained = 'N' or username = sys_context('USERENV', 'CURRENT_SCHEMA')";
    return s + " order by username";
  }
  std::string O = text_literal(p[0]);
  if (p.size() == 1)
    return "select o.object_name, o.object_type, t.num_rows from all_objects o left join all_tables t on t.owner = "
           "o.owner and t.table_name = o.object_name where o.owner = " +
           O + " and o.object_type in ('TABLE','VIEW') order by o.object_name";
  if (p.size() == 2) {
    std::string T = text_literal(p[1]);
    return "select c.column_name, " + column_type_sql("c.") +
           ", c.nullable, case when exists (select 1 from all_constraints p join all_cons_columns k on k.owner = " + O +
           " and k.constraint_name = p.constraint_name where p.owner = " + O + " and p.table_name = " + T +
           " and p.constraint_type = 'P' and k.column_name = c.column_name) then 'key' end from all_tab_columns c "
           "where c.owner = " +
           O + " and c.table_name = " + T + " order by c.column_id";
  }
  return {};
}

std::string search_sql(std::string_view needle, std::uint32_t limit) {
  std::string upper;
  icu::UnicodeString::fromUTF8(icu::StringPiece(needle.data(), static_cast<std::int32_t>(needle.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(upper);
  std::string escaped = "%";
  for (char c : upper) {
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  escaped.push_back('%');
  return "select owner, object_name, object_type from all_objects where object_type in ('TABLE','VIEW') and "
         "upper(object_name) like " +
         text_literal(escaped) + " escape '\\' order by owner, object_name fetch first " + std::to_string(limit) +
         " rows only";
}

std::optional<TreeNode> user_schema_node(const CatalogueRow& row) {
  auto name = cell_text(row, 0);
  if (!name) return std::nullopt;
  TreeNode n;
  n.path = ObjectPath{{*name}};
  n.kind = NodeKind::Schema;
  n.name = *name;
  n.qualified = quoted_name(*name);
  n.has_children = true;
  if (cell_text(row, 1)) n.badges.push_back(NodeBadge::DefaultSchema);
  return n;
}

std::optional<TreeNode> relation_node(std::string_view schema, const CatalogueRow& cells) {
  if (cells.empty() || !cells[0] || cells.size() < 2) return std::nullopt;
  TreeNode n;
  n.kind = cells[1] && *cells[1] == "VIEW" ? NodeKind::View : NodeKind::Table;
  n.name = *cells[0];
  n.path = two_part_path(schema, n.name);
  n.qualified = qualified_pair(schema, n.name);
  n.has_children = true;
  if (auto rows = cell_text(cells, 2)) n.approx_rows = parse_u64(*rows);
  return n;
}

std::optional<TreeNode> table_column_node(std::string_view schema, std::string_view table, const CatalogueRow& cells) {
  if (cells.empty() || !cells[0] || cells.size() < 2) return std::nullopt;
  TreeNode n;
  n.kind = NodeKind::Column;
  n.name = *cells[0];
  n.path = ObjectPath{{std::string(schema), std::string(table), n.name}};
  n.qualified = quoted_name(n.name);
  n.detail = cells[1] ? *cells[1] : std::string();
  if (cell_text(cells, 3)) n.badges.push_back(NodeBadge::PrimaryKey);
  if (auto nullable = cell_text(cells, 2); nullable && *nullable == "N") n.badges.push_back(NodeBadge::NotNull);
  return n;
}

Answer<std::vector<TreeNode>> OracleConnection::children(ObjectPath node, bool include_system) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  const auto& p = node.value;
  if (p.size() >= 3) co_return std::vector<TreeNode>{};
  auto rows = co_await catalogue(h, children_sql(node, include_system));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<TreeNode> out;
  for (const auto& row : *rows) {
    std::optional<TreeNode> n;
    if (p.empty()) n = user_schema_node(row);
    else if (p.size() == 1) n = relation_node(p[0], row);
    else n = table_column_node(p[0], p[1], row);
    if (n) out.push_back(std::move(*n));
  }
  co_return out;
}

Answer<std::vector<TreeNode>> OracleConnection::search(std::string needle, std::uint32_t limit) {
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  auto rows = co_await catalogue(h, search_sql(needle, limit));
  if (!rows) co_return err(std::move(rows.error()));
  std::vector<TreeNode> out;
  for (const auto& row : *rows) {
    if (row.empty() || !row[0]) continue;
    CatalogueRow cells(row.begin() + 1, row.end());
    if (auto n = relation_node(*row[0], cells)) {
      n->approx_rows.reset();
      out.push_back(std::move(*n));
    }
  }
  co_return out;
}
}  // namespace qv::driver::oracle
