// The catalogue side: the object tree (keyspaces, a tables folder, and under
// each table its columns and indexes), the outline of a keyspace's columns in
// one round trip, and the search of table names. Every read is one query on
// the system_schema tables with names written in as CQL string literals.
#include <algorithm>

#include "connection.h"
#include "qv/core/unicode_case.h"
#include "qv/driver/child_path.h"
#include "qv/driver-cassandra/messages.h"

namespace qv::driver::cassandra {

using cql::Value;
using cql::ValueKind;

std::optional<std::string> name_of(const std::optional<Value>& v, bool ascii_too) {
  if (!v) return std::nullopt;
  if (v->kind == ValueKind::Text || (ascii_too && v->kind == ValueKind::Ascii)) return v->bytes;
  return std::nullopt;
}

namespace {

std::string name_or_empty(const CatalogRow& row, std::size_t i) {
  return i < row.size() ? name_of(row[i]).value_or(std::string()) : std::string();
}

const std::optional<Value>& at(const CatalogRow& row, std::size_t i) {
  static const std::optional<Value> none;
  return i < row.size() ? row[i] : none;
}

// The entries of a map value whose key and value are both text, in order.
std::vector<std::pair<std::string, std::string>> text_entries(const std::optional<Value>& v) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!v || v->kind != ValueKind::Map) return out;
  for (std::size_t i = 0; i + 1 < v->items.size(); i += 2) {
    const auto& k = v->items[i];
    const auto& x = v->items[i + 1];
    if (k.kind == ValueKind::Text && x.kind == ValueKind::Text) out.emplace_back(k.bytes, x.bytes);
  }
  return out;
}

void sort_by_name(std::vector<TreeNode>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
}

std::string_view wire_folder(NodeKind k) {
  switch (k) {
    case NodeKind::Tables: return "tables";
    case NodeKind::Columns: return "columns";
    case NodeKind::Indexes: return "indexes";
    default: return "";
  }
}

}  // namespace

std::optional<std::string> replication_summary(const std::optional<Value>& replication) {
  if (!replication || replication->kind != ValueKind::Map) return std::nullopt;
  std::vector<std::string> pieces;
  std::optional<std::string> cls;
  for (const auto& [k, v] : text_entries(replication)) {
    if (k == "class") {
      if (!cls) {
        auto dot = v.rfind('.');
        cls = dot == std::string::npos ? v : v.substr(dot + 1);
      }
      continue;
    }
    pieces.push_back(k + " " + v);
  }
  if (cls) pieces.insert(pieces.begin(), *cls);
  if (pieces.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? ", " : "") + pieces[i];
  return out;
}

std::vector<TreeNode> section_nodes(const ObjectPath& path, std::initializer_list<NodeKind> kinds) {
  std::vector<TreeNode> out;
  for (NodeKind k : kinds) {
    TreeNode n;
    n.path = child_path(path, wire_folder(k));
    n.kind = k;
    n.has_children = true;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<TreeNode> keyspace_nodes(const std::vector<CatalogRow>& rows, std::string_view in_use) {
  std::vector<TreeNode> out;
  for (const auto& row : rows) {
    auto name = name_of(at(row, 0));
    if (!name) continue;
    TreeNode n;
    n.path = ObjectPath{{*name}};
    n.kind = NodeKind::Schema;
    n.name = *name;
    n.qualified = quoted_identifier(*name);
    n.has_children = true;
    n.detail = replication_summary(at(row, 1));
    if (!in_use.empty() && *name == in_use) n.badges.push_back(NodeBadge::DefaultSchema);
    out.push_back(std::move(n));
  }
  sort_by_name(out);
  return out;
}

std::vector<TreeNode> table_nodes(const ObjectPath& level, std::string_view keyspace,
                                  const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (const auto& row : rows) {
    auto name = name_of(at(row, 0));
    if (!name) continue;
    TreeNode n;
    n.path = child_path(level, *name);
    n.kind = NodeKind::Table;
    n.name = *name;
    n.qualified = cql_qualified_name(keyspace, *name);
    n.has_children = true;
    if (auto comment = name_of(at(row, 1)); comment && !comment->empty()) n.comment = *comment;
    out.push_back(std::move(n));
  }
  sort_by_name(out);
  return out;
}

TreeNode column_node(const ObjectPath& level, std::string_view keyspace, std::string_view table,
                     const CatalogRow& row) {
  // Columns of the rows: table_name, column_name, kind, type, position.
  std::string name = name_or_empty(row, 1);
  std::string kind = name_or_empty(row, 2);
  std::string type = name_or_empty(row, 3);
  TreeNode n;
  n.path = child_path(level, name);
  n.kind = NodeKind::Column;
  n.name = name;
  n.qualified = cql_qualified_name(keyspace, table) + "." + quoted_identifier(name);
  n.has_children = false;
  n.detail = type.empty() ? kind : type + " " + kind;
  if (kind == "partition_key" || kind == "clustering") n.badges.push_back(NodeBadge::PrimaryKey);
  return n;
}

std::vector<TreeNode> column_nodes(const ObjectPath& level, std::string_view keyspace, std::string_view table,
                                   const std::vector<CatalogRow>& rows) {
  struct Keyed {
    int group;
    std::int64_t position;
    TreeNode node;
  };
  std::vector<Keyed> keyed;
  for (const auto& row : rows) {
    std::string kind = name_or_empty(row, 2);
    int group = kind == "partition_key" ? 0 : kind == "clustering" ? 1 : kind == "static" ? 2 : 3;
    const auto& p = at(row, 4);
    std::int64_t position = p && p->kind == ValueKind::Int ? p->integer : -1;
    keyed.push_back(Keyed{group, position, column_node(level, keyspace, table, row)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.position != b.position) return a.position < b.position;
    return a.node.name < b.node.name;
  });
  std::vector<TreeNode> out;
  out.reserve(keyed.size());
  for (auto& k : keyed) out.push_back(std::move(k.node));
  return out;
}

std::vector<TreeNode> index_nodes(const ObjectPath& level, std::string_view keyspace,
                                  const std::vector<CatalogRow>& rows) {
  std::vector<TreeNode> out;
  for (const auto& row : rows) {
    auto name = name_of(at(row, 0));
    if (!name) continue;
    std::string kind = name_or_empty(row, 1);
    std::optional<std::string> target;
    for (const auto& [k, v] : text_entries(at(row, 2)))
      if (k == "target") {
        target = v;
        break;
      }
    TreeNode n;
    n.path = child_path(level, *name);
    n.kind = NodeKind::Index;
    n.name = *name;
    n.qualified = cql_qualified_name(keyspace, *name);
    n.has_children = false;
    if (target && !kind.empty()) n.detail = *target + " (" + kind + ")";
    else if (target) n.detail = *target;
    else if (!kind.empty()) n.detail = kind;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<OutlineLevel> outline_levels(std::string_view keyspace, const std::vector<CatalogRow>& rows) {
  std::vector<OutlineLevel> out;
  for (const auto& row : rows) {
    std::string table = name_or_empty(row, 0);
    ObjectPath level{{std::string(keyspace), "tables", table, "columns"}};
    TreeNode node = column_node(level, keyspace, table, row);
    auto it = std::find_if(out.begin(), out.end(), [&](const OutlineLevel& l) { return l.path == level; });
    if (it == out.end()) out.push_back(OutlineLevel{std::move(level), {std::move(node)}});
    else it->nodes.push_back(std::move(node));
  }
  return out;
}

std::vector<TreeNode> search_hits(std::string_view needle, std::uint32_t limit, const std::vector<CatalogRow>& rows) {
  std::string low_needle = text::unicode_lower(needle);
  std::vector<TreeNode> out;
  for (const auto& row : rows) {
    auto ks = name_of(at(row, 0));
    auto table = name_of(at(row, 1));
    if (!ks || !table) continue;
    if (text::unicode_lower(*table).find(low_needle) == std::string::npos) continue;
    TreeNode n;
    n.path = ObjectPath{{*ks, "tables", *table}};
    n.kind = NodeKind::Table;
    n.name = *table;
    n.qualified = cql_qualified_name(*ks, *table);
    n.has_children = true;
    n.detail = *ks;
    out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TreeNode& a, const TreeNode& b) { return a.path.value < b.path.value; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

Answer<std::vector<TreeNode>> CassandraConnection::children(ObjectPath node, bool) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  const auto& p = node.value;
  if (p.empty()) {
    auto rows = co_await run_catalog_query(*session, "select keyspace_name, replication from system_schema.keyspaces");
    if (!rows) co_return err(std::move(rows).error());
    co_return keyspace_nodes(*rows, session->keyspace());
  }
  if (p.size() == 1) co_return section_nodes(node, {NodeKind::Tables});
  if (p.size() == 2) {
    if (p[1] != "tables") co_return std::vector<TreeNode>{};
    auto rows = co_await run_catalog_query(
        *session, "select table_name, comment from system_schema.tables where keyspace_name = " + cql_literal(p[0]));
    if (!rows) co_return err(std::move(rows).error());
    co_return table_nodes(node, p[0], *rows);
  }
  if (p.size() == 3) co_return section_nodes(node, {NodeKind::Columns, NodeKind::Indexes});
  if (p.size() == 4 && p[3] == "columns") {
    auto rows = co_await run_catalog_query(
        *session,
        "select table_name, column_name, kind, type, position from system_schema.columns where "
        "keyspace_name = " +
            cql_literal(p[0]) + " and table_name = " + cql_literal(p[2]));
    if (!rows) co_return err(std::move(rows).error());
    co_return column_nodes(node, p[0], p[2], *rows);
  }
  if (p.size() == 4 && p[3] == "indexes") {
    auto rows = co_await run_catalog_query(
        *session, "select index_name, kind, options from system_schema.indexes where keyspace_name = " +
                      cql_literal(p[0]) + " and table_name = " + cql_literal(p[2]));
    if (!rows) co_return err(std::move(rows).error());
    co_return index_nodes(node, p[0], *rows);
  }
  co_return err(AppError::internal(std::string(kNoTreeLevelAt) + std::to_string(p.size())));
}

Answer<std::vector<OutlineRelation>> CassandraConnection::outline(ObjectPath schema) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  if (schema.value.size() != 1) co_return err(AppError::internal(std::string(kOutlinePath)));
  const std::string& ks = schema.value[0];
  auto rows = co_await run_catalog_query(
      *session,
      "select table_name, column_name, kind, type, position from system_schema.columns where keyspace_name = " +
          cql_literal(ks));
  if (!rows) co_return err(std::move(rows).error());
  co_return outline_levels(ks, *rows);
}

Answer<std::vector<TreeNode>> CassandraConnection::search(std::string needle, std::uint32_t limit) {
  auto session = current_session();
  if (!session) co_return err(std::move(session).error());
  auto rows = co_await run_catalog_query(*session, "select keyspace_name, table_name from system_schema.tables");
  if (!rows) co_return err(std::move(rows).error());
  co_return search_hits(needle, limit, *rows);
}

}  // namespace qv::driver::cassandra
