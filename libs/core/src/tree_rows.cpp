#include "qv/core/tree_rows.h"

#include <algorithm>

namespace qv {

void add_namespace(SchemaOutline& outline, std::string name, ObjectPath path, bool is_default,
                   std::vector<RelationEntry> relations) {
  for (auto& e : outline.schemas) {
    if (e.name != name) continue;
    auto at = std::upper_bound(e.paths.begin(), e.paths.end(), path, path_before);
    e.paths.insert(at, std::move(path));
    e.path = e.paths.front();
    e.default_ = e.default_ || is_default;
    for (auto& r : relations) e.relations.push_back(std::move(r));
    return;
  }
  SchemaEntry e;
  e.name = std::move(name);
  e.path = path;
  e.paths.push_back(std::move(path));
  e.default_ = is_default;
  e.relations = std::move(relations);
  outline.schemas.push_back(std::move(e));
}

std::optional<RelationEntry> relation_entry(const TreeNode& relation, const std::vector<TreeNode>& column_nodes) {
  if (!is_relation(relation.kind)) return std::nullopt;
  RelationEntry r;
  r.name = relation.name;
  r.kind = relation.kind;
  for (const auto& c : column_nodes)
    if (c.kind == NodeKind::Column) r.columns.push_back(ColumnEntry{c.name, c.detail.value_or("")});
  return r;
}

}  // namespace qv
