// One place where the server records that an object is used.
#pragma once

#include <optional>
#include <string>

#include "qv/core/describe.h"
#include "qv/core/object_path.h"
#include "qv/core/tree.h"

namespace qv {

struct Usage {
  NodeKind kind = NodeKind::Table;
  ObjectPath path;
  std::string name;
  std::optional<std::string> column;
  friend bool operator==(const Usage&, const Usage&) = default;
};

}  // namespace qv

QV_RECORD(qv::Usage, "quorvantel_core::usage", "One place the server says an object is used.",
          QV_F(kind, "What uses the object."), QV_F(path, "Where the using object lives."),
          QV_F(name, "The using object's name."),
          QV_F(column, "The column, where the dependency is recorded per column."));
