#include "qv/core/row_diff.h"

namespace qv {

std::vector<std::string> row_key(const std::vector<std::optional<std::string>>& key_values) {
  std::vector<std::string> key;
  key.reserve(key_values.size());
  for (const auto& v : key_values) key.push_back(v.value_or(""));
  return key;
}

}  // namespace qv
