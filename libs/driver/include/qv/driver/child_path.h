// The path of a child node in the object tree, shared by the catalogue code
// of the drivers that build their tree levels from rows.
#pragma once

#include <string_view>

#include "qv/core/object_path.h"

namespace qv::driver {

// A copy of `parent` with `name` appended as its last segment (an empty
// name is appended as an empty segment); `parent` is left unchanged.
ObjectPath child_path(const ObjectPath& parent, std::string_view name);

}  // namespace qv::driver
