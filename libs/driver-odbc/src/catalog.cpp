// The catalogue tree and the search of relation names, read through the
// catalogue functions on the blocking pool under the lock.
#include <algorithm>

#include "catalog_calls.h"
#include "catalog_rules.h"
#include "connection.h"
#include "qv/driver/three_part_name.h"
#include "messages.h"

namespace qv::driver::odbc {

namespace {

// Names in first-seen order, empty and repeated ones dropped.
std::vector<std::string> distinct(const Rows& rows, std::size_t col) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    if (r[col].empty() || std::find(out.begin(), out.end(), r[col]) != out.end()) continue;
    out.push_back(r[col]);
  }
  return out;
}

// One relation, named in statements as the source quotes its names.
TreeNode relation_node(const SourceFacts& facts, const std::string& catalog, const std::string& schema,
                       const std::vector<std::string>& row) {
  TreeNode n;
  n.path.value = {catalog, schema, row[2]};
  n.kind = node_kind_for_table_type(row[3]);
  n.name = row[2];
  n.qualified = quote_three_part_name(catalog, schema, row[2], facts.identifier_quote);
  n.has_children = true;
  return n;
}

// The relations of one catalogue and schema, either empty where the source
// has no such level (a path keeps three segments, so that what lies under a
// relation is read as its columns).
Result<std::vector<TreeNode>, AppError> read_relations(SQLHDBC dbc, const SourceFacts& facts,
                                                       const std::string& catalog, const std::string& schema) {
  auto rows =
      list_tables(dbc, escape_search_pattern(catalog), escape_search_pattern(schema), kListedTableTypes, {1, 2, 3, 4});
  if (!rows) return err(std::move(rows.error()));
  std::vector<TreeNode> out;
  for (auto& r : *rows) {
    TreeNode n = relation_node(facts, catalog, schema, r);
    n.detail = r[3];
    out.push_back(std::move(n));
  }
  std::stable_sort(out.begin(), out.end(), [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
  return out;
}

Result<std::vector<TreeNode>, AppError> read_children(SQLHDBC dbc, const SourceFacts& facts,
                                                      const std::vector<std::string>& p) {
  std::vector<TreeNode> out;
  auto folder = [&](NodeKind kind, std::vector<std::string> path, std::string name) {
    TreeNode n;
    path.push_back(name);
    n.path.value = std::move(path);
    n.kind = kind;
    n.name = std::move(name);
    n.has_children = true;
    out.push_back(std::move(n));
  };
  if (p.size() == 0) {
    auto rows = list_tables(dbc, "%", "", kListedTableTypes, {1, 2, 3, 4});
    if (!rows) return err(std::move(rows.error()));
    for (auto& name : distinct(*rows, 0)) folder(NodeKind::Database, {}, name);
    if (!out.empty()) return out;
    // A source without catalogues (SQLite's, a text-file driver's) files its
    // relations under none: its schemas, or where it has none either, its
    // relations themselves stand at the top, rather than a tree left empty.
    if (facts.has_schemas) {
      auto schemas = list_tables(dbc, "", "%", kListedTableTypes, {1, 2, 3, 4});
      if (!schemas) return err(std::move(schemas.error()));
      for (auto& name : distinct(*schemas, 1)) folder(NodeKind::Schema, {""}, name);
      if (!out.empty()) return out;
    }
    return read_relations(dbc, facts, "", "");
  } else if (p.size() == 1) {
    // A catalogue of a source without schemas (MariaDB's databases, which
    // refuses to be asked for schemas) lists its relations itself, as does
    // one whose relations carry no schema name.
    if (facts.has_schemas) {
      auto rows = list_tables(dbc, escape_search_pattern(p[0]), "%", kListedTableTypes, {1, 2, 3, 4});
      if (!rows) return err(std::move(rows.error()));
      for (auto& name : distinct(*rows, 1)) folder(NodeKind::Schema, p, name);
      if (!out.empty()) return out;
    }
    return read_relations(dbc, facts, p[0], "");
  } else if (p.size() == 2) {
    return read_relations(dbc, facts, p[0], p[1]);
  } else if (p.size() == 3) {
    auto keys = primary_key_columns(dbc, p[0], p[1], p[2]);
    if (!keys) return err(std::move(keys.error()));
    auto cols = table_columns(dbc, p[0], p[1], p[2]);
    if (!cols) return err(std::move(cols.error()));
    for (auto& r : *cols) {
      TreeNode n;
      n.path.value = {p[0], p[1], p[2], r[0]};
      n.kind = NodeKind::Column;
      n.name = r[0];
      n.has_children = false;
      n.detail = r[1];
      if (std::find(keys->begin(), keys->end(), r[0]) != keys->end()) n.badges.push_back(NodeBadge::PrimaryKey);
      if (not_null(r[2])) n.badges.push_back(NodeBadge::NotNull);
      out.push_back(std::move(n));
    }
  }
  return out;
}

Result<std::vector<TreeNode>, AppError> search_tables(SQLHDBC dbc, const SourceFacts& facts, const std::string& needle,
                                                      std::uint32_t limit) {
  auto rows = list_tables(dbc, "%", "", kListedTableTypes, {1, 2, 3, 4});
  if (!rows) return err(std::move(rows.error()));
  std::vector<ListedRelation> listed;
  for (const auto& r : *rows) listed.push_back({r[0], r[1], r[2]});
  std::vector<TreeNode> out;
  for (std::size_t i : search_relation_names(listed, needle, limit)) {
    const auto& r = (*rows)[i];
    TreeNode n = relation_node(facts, r[0], r[1], r);
    // Where the hit lies, the levels the source has.
    std::string where = r[0];
    if (!r[1].empty()) where += (where.empty() ? "" : ".") + r[1];
    if (!where.empty()) n.detail = std::move(where);
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace

Answer<std::vector<TreeNode>> OdbcConnection::children(ObjectPath node, bool) {
  return on_pool<std::vector<TreeNode>>(
      "catalogue", [p = std::move(node.value)](SQLHDBC dbc, const SourceFacts& f) { return read_children(dbc, f, p); });
}

Answer<std::vector<TreeNode>> OdbcConnection::search(std::string needle, std::uint32_t limit) {
  return on_pool<std::vector<TreeNode>>("search",
                                        [needle = std::move(needle), limit](SQLHDBC dbc, const SourceFacts& f) {
                                          return search_tables(dbc, f, needle, limit);
                                        });
}

}  // namespace qv::driver::odbc
