// The object tree commands: tree_children, tree_refresh, schema_outline,
// search_catalog and suggest_object_name over the catalogue cache, and
// read_usages and read_type_members through the sessions.
#pragma once

#include <memory>

#include "qv/catalog/cache.h"
#include "qv/commands/dispatcher.h"
#include "qv/session/session.h"

namespace qv::commands {

struct TreeServices {
  rt::Runtime* runtime = nullptr;
  std::shared_ptr<catalog::CatalogCache> catalog;
  session::Registry sessions;  // for usages and type members; may be null
};

void register_tree(Dispatcher& d, TreeServices services);

}  // namespace qv::commands
