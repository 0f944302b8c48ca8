#include "qv/catalog/tree_json.h"

#include <iterator>
#include <string>

namespace qv::catalog {

namespace {
// The wire names, by position in the enumerations.
constexpr std::string_view kKinds[] = {"database",
                                       "schema",
                                       "tables",
                                       "views",
                                       "routines",
                                       "columns",
                                       "indexes",
                                       "constraints",
                                       "triggers",
                                       "partitions",
                                       "sequences",
                                       "types",
                                       "table",
                                       "view",
                                       "materializedView",
                                       "foreignTable",
                                       "virtualTable",
                                       "partitionedTable",
                                       "partition",
                                       "column",
                                       "index",
                                       "constraint",
                                       "trigger",
                                       "function",
                                       "procedure",
                                       "aggregate",
                                       "sequence",
                                       "type",
                                       "key",
                                       "collection",
                                       "topic",
                                       "topicPartition",
                                       "stream",
                                       "subject",
                                       "searchIndex",
                                       "roles",
                                       "role",
                                       "grants",
                                       "extensions",
                                       "extension",
                                       "tablespaces",
                                       "tablespace",
                                       "foreignServers",
                                       "foreignServer"};
constexpr std::string_view kBadges[] = {
    "defaultSchema",     "primaryKey",  "foreignKey", "unique",       "check",     "exclusion",   "constraintTrigger",
    "notNull",           "identity",    "generated",  "partition",    "unlogged",  "rowSecurity", "rowSecurityForced",
    "fromExtension",     "noSelect",    "invalid",    "notValidated", "grantable", "superuser",   "canLogin",
    "bypassRowSecurity", "replication", "enum",       "composite"};
static_assert(std::size(kKinds) == static_cast<std::size_t>(NodeKind::ForeignServer) + 1);
static_assert(std::size(kBadges) == static_cast<std::size_t>(NodeBadge::Composite) + 1);
}  // namespace

std::string_view node_kind_name(NodeKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }
std::string_view node_badge_name(NodeBadge badge) { return kBadges[static_cast<std::size_t>(badge)]; }

namespace {
Json path_json(const ObjectPath& p) {
  Json out = Json::array();
  for (const auto& s : p.value) out.push_back(Json(s));
  return out;
}

Json grant_json(const std::optional<GrantHint>& g) {
  if (!g) return Json();
  Json o = Json::object();
  o.push("schema", Json(g->schema));
  o.push("table", Json(g->table));
  o.push("privilege", Json(g->privilege));
  o.push("role", Json(g->role));
  o.push("folder", path_json(g->folder));
  return o;
}
}  // namespace

Json tree_node_json(const TreeNode& n) {
  Json o = Json::object();
  Json path = path_json(n.path);
  auto opt = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
  o.push("path", std::move(path));
  o.push("kind", Json(std::string(node_kind_name(n.kind))));
  o.push("name", Json(n.name));
  o.push("qualified", opt(n.qualified));
  o.push("hasChildren", Json(n.has_children));
  o.push("detail", opt(n.detail));
  o.push("approxRows", n.approx_rows ? Json(std::to_string(*n.approx_rows)) : Json());
  Json badges = Json::array();
  for (auto b : n.badges) badges.push_back(Json(std::string(node_badge_name(b))));
  o.push("badges", std::move(badges));
  o.push("comment", opt(n.comment));
  o.push("grant", grant_json(n.grant));
  return o;
}

Json write_tree_nodes(const std::vector<TreeNode>& nodes) {
  Json out = Json::array();
  for (const auto& n : nodes) out.push_back(tree_node_json(n));
  return out;
}

}  // namespace qv::catalog
