#include "qv/core/filter_rule.h"

namespace qv {

std::vector<std::vector<const FilterRule*>> filter_groups(const std::vector<FilterRule>& rules) {
  std::vector<std::vector<const FilterRule*>> groups;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i == 0 || rules[i].join == FilterJoin::Or) groups.emplace_back();
    groups.back().push_back(&rules[i]);
  }
  return groups;
}

}  // namespace qv
