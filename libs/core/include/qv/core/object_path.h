// The address of a node in the object tree: segments from the outermost
// level in; on the wire a bare array of strings.
#pragma once

#include <string>
#include <vector>

#include "qv/core/describe.h"

namespace qv {

struct ObjectPath {
  std::vector<std::string> value;
  friend bool operator==(const ObjectPath&, const ObjectPath&) = default;
  friend auto operator<=>(const ObjectPath&, const ObjectPath&) = default;
};

}  // namespace qv

QV_NEWTYPE(qv::ObjectPath, "quorvantel_core::object_path", "The address of a node in its connection's object tree.");
