#include "qv/driver/child_path.h"

#include <string>

namespace qv::driver {

ObjectPath child_path(const ObjectPath& parent, std::string_view name) {
  ObjectPath out;
  out.value.reserve(parent.value.size() + 1);
  out.value = parent.value;
  out.value.emplace_back(name);
  return out;
}

}  // namespace qv::driver
