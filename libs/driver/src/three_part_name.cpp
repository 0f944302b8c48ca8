#include "qv/driver/three_part_name.h"

#include <algorithm>

#include "qv/core/unicode_case.h"

namespace qv::driver {

std::vector<std::size_t> search_relation_names(const std::vector<ListedRelation>& rows, std::string_view needle,
                                               std::uint32_t limit) {
  std::string want = text::unicode_lower(needle);
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.catalog.empty() || r.schema.empty()) continue;
    if (text::unicode_lower(r.name).find(want) != std::string::npos) hits.push_back(i);
  }
  // std::string compares bytes as unsigned, so capitals sort before small letters.
  std::stable_sort(hits.begin(), hits.end(), [&](std::size_t a, std::size_t b) {
    const auto& x = rows[a];
    const auto& y = rows[b];
    if (x.catalog != y.catalog) return x.catalog < y.catalog;
    if (x.schema != y.schema) return x.schema < y.schema;
    return x.name < y.name;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace qv::driver
