// The JSON in which tree nodes cross the command boundary: keys path, kind,
// name, qualified, hasChildren, detail, approxRows, badges, comment, always
// present and in that order, an absent value written as null.
#pragma once

#include <string_view>
#include <vector>

#include "qv/core/json.h"
#include "qv/core/tree_rows.h"

namespace qv::catalog {

std::string_view node_kind_name(NodeKind kind);
std::string_view node_badge_name(NodeBadge badge);
Json tree_node_json(const TreeNode& node);
Json write_tree_nodes(const std::vector<TreeNode>& nodes);

}  // namespace qv::catalog
