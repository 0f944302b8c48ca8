#include "qv/core/foreign_driver.h"

namespace qv {

ForeignDriverStatus foreign_driver_status(ForeignLibrary library, std::optional<std::string_view> path) {
  ForeignDriverStatus s{library, std::nullopt};
  if (path) {
    auto sep = path->find_last_of("/\\");
    std::string_view name = sep == std::string_view::npos ? *path : path->substr(sep + 1);
    if (!name.empty()) s.found = std::string(name);
  }
  return s;
}

}  // namespace qv
