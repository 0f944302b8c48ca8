// The change-of-structure commands: preview_ddl answers the statements a
// change would send, apply_ddl sends them and forgets what the object tree
// knew about the changed node.
#pragma once

#include <memory>
#include <vector>

#include "qv/catalog/cache.h"
#include "qv/commands/dispatcher.h"
#include "qv/core/ddl.h"
#include "qv/session/session.h"

namespace qv::commands {

struct DdlServices {
  session::Registry sessions;
  std::shared_ptr<catalog::CatalogCache> catalog;
};

void register_ddl(Dispatcher& d, DdlServices services);

// The node a change is about, as two texts of the change itself: the schema
// and the object, or one name twice for things no schema holds.
ObjectPath change_node_path(const DdlChange& change);

// Forgets what the cache holds about the changed node: at and under its
// two-text path, and, since a tree of a server that holds databases starts
// its paths with the database, at and under [database, schema] for a change
// inside a schema, or under every [database] for a schema, role, extension,
// tablespace or foreign server.
qv::Result<void, AppError> forget_changed_node(catalog::CatalogCache& cache, const std::string& session,
                                               const DdlChange& change);

}  // namespace qv::commands
