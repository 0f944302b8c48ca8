#include "qv/catalog/outline.h"

#include <algorithm>
#include <map>

namespace qv::catalog {

namespace {

bool proper_prefix(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  if (prefix.size() >= path.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), path.begin());
}

bool has_badge(const TreeNode& n, NodeBadge b) {
  return std::find(n.badges.begin(), n.badges.end(), b) != n.badges.end();
}

}  // namespace

std::vector<TreeNode> collect_flagged_nodes(const std::vector<CachedEntry>& entries) {
  for (NodeKind kind : {NodeKind::Schema, NodeKind::Database}) {
    std::optional<std::size_t> depth;
    for (const auto& e : entries)
      for (const auto& n : e.nodes)
        if (n.kind == kind && (!depth || e.path.value.size() < *depth)) depth = e.path.value.size();
    if (!depth) continue;
    std::vector<TreeNode> out;
    for (const auto& e : entries) {
      if (e.path.value.size() != *depth) continue;
      for (const auto& n : e.nodes)
        if (n.kind == kind) out.push_back(n);
    }
    return out;
  }
  return {};
}

std::vector<SchemaEntry> build_outline(const std::vector<CachedEntry>& entries) {
  std::map<std::vector<std::string>, const std::vector<TreeNode>*> by_path;
  for (const auto& e : entries) by_path.emplace(e.path.value, &e.nodes);

  auto spaces = collect_flagged_nodes(entries);
  if (spaces.empty()) return {};
  std::vector<std::vector<RelationEntry>> relations(spaces.size());

  for (const auto& e : entries) {
    for (const auto& n : e.nodes) {
      if (!is_relation(n.kind)) continue;
      std::optional<std::size_t> owner;
      for (std::size_t i = 0; i < spaces.size(); ++i) {
        if (!proper_prefix(spaces[i].path.value, n.path.value)) continue;
        if (!owner || spaces[i].path.value.size() > spaces[*owner].path.value.size()) owner = i;
      }
      if (!owner) continue;
      RelationEntry rel{n.name, n.kind, {}};
      auto columns_path = n.path.value;
      columns_path.push_back("columns");
      auto level = by_path.find(columns_path);
      if (level == by_path.end()) level = by_path.find(n.path.value);
      if (level != by_path.end())
        for (const auto& c : *level->second)
          if (c.kind == NodeKind::Column) rel.columns.push_back(ColumnEntry{c.name, c.detail.value_or("")});
      relations[*owner].push_back(std::move(rel));
    }
  }

  std::vector<std::size_t> order(spaces.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (spaces[a].name != spaces[b].name) return spaces[a].name < spaces[b].name;
    return spaces[a].path.value < spaces[b].path.value;
  });

  std::vector<SchemaEntry> out;
  for (std::size_t i : order) {
    const auto& space = spaces[i];
    bool is_default = has_badge(space, NodeBadge::DefaultSchema);
    if (!out.empty() && out.back().name == space.name) {
      auto& prev = out.back();
      for (auto& r : relations[i]) prev.relations.push_back(std::move(r));
      if (is_default && !prev.default_) prev.path = space.path;
      if (is_default) prev.default_ = true;
      if (std::find(prev.paths.begin(), prev.paths.end(), space.path) == prev.paths.end())
        prev.paths.push_back(space.path);
      continue;
    }
    out.push_back(SchemaEntry{space.name, space.path, {space.path}, is_default, std::move(relations[i])});
  }
  for (auto& s : out)
    std::stable_sort(s.relations.begin(), s.relations.end(),
                     [](const RelationEntry& a, const RelationEntry& b) { return a.name < b.name; });
  return out;
}

Answer<std::vector<SchemaEntry>> outline_schemas(CatalogCache& cache, std::string session,
                                                 std::optional<ObjectPath> warm) {
  auto root = co_await cache.cached_children(session, ObjectPath{});
  if (!root) co_return err(root.error());
  for (const auto& node : *root) {
    auto below = co_await cache.cached_children(session, node.path);
    if (!below) co_return err(below.error());
  }
  if (warm) {
    auto entries = cache.collect_cached_entries(session);
    if (!entries) co_return err(entries.error());
    auto spaces = collect_flagged_nodes(*entries);
    bool known = std::any_of(spaces.begin(), spaces.end(), [&](const TreeNode& n) { return n.path == *warm; });
    if (!known) co_return err(AppError::internal(std::string(kWarmOnSchema)));

    auto level = co_await cache.cached_children(session, *warm);
    if (!level) co_return err(level.error());
    std::vector<TreeNode> folders;
    for (const auto& n : *level)
      if (n.kind == NodeKind::Tables || n.kind == NodeKind::Views) folders.push_back(n);
    if (!folders.empty()) {
      for (const auto& folder : folders) {
        auto members = co_await cache.cached_children(session, folder.path);
        if (!members) co_return err(members.error());
        if (members->empty()) continue;
        auto columns = members->front().path;
        columns.value.push_back("columns");
        auto read = co_await cache.cached_children(session, std::move(columns));
        if (!read) co_return err(read.error());
      }
    } else {
      for (const auto& n : *level) {
        if (!is_relation(n.kind)) continue;
        auto read = co_await cache.cached_children(session, n.path);
        if (!read) co_return err(read.error());
      }
    }
  }
  auto entries = cache.collect_cached_entries(session);
  if (!entries) co_return err(entries.error());
  co_return build_outline(*entries);
}

}  // namespace qv::catalog
