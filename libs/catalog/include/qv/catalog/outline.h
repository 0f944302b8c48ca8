// The schema outline that feeds the console's autocompletion, built from what
// the catalogue cache holds, and the warm-up of one schema before it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qv/catalog/cache.h"
#include "qv/core/tree_rows.h"
#include "qv/catalog/messages.h"

namespace qv::catalog {

// The namespace nodes among the entries: the shallowest "schema" nodes, or,
// when the cache holds none, the shallowest "database" nodes.
std::vector<TreeNode> collect_flagged_nodes(const std::vector<CachedEntry>& entries);

// The outline of the entries; reads nothing.
std::vector<SchemaEntry> build_outline(const std::vector<CachedEntry>& entries);

// Reads the first two levels (and, with `warm`, that schema's relations and
// columns) through the cache, then builds the outline of what it holds.
Answer<std::vector<SchemaEntry>> outline_schemas(CatalogCache& cache, std::string session,
                                                 std::optional<ObjectPath> warm);

}  // namespace qv::catalog
