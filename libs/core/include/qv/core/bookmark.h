// One bookmark of the object tree.
#pragma once

#include <string>

#include "qv/core/describe.h"
#include "qv/core/ids.h"
#include "qv/core/object_path.h"

namespace qv {

struct Bookmark {
  ConnectionId connection_id;
  ObjectPath path;
  std::string label;
  friend bool operator==(const Bookmark&, const Bookmark&) = default;
};

}  // namespace qv

QV_RECORD(qv::Bookmark, "quorvantel_core::bookmark", "One bookmark.",
          QV_F(connection_id, "The saved connection the node belongs to."),
          QV_F(path, "The node's address in that connection's tree."), QV_F(label, "What the bookmark is called."));
