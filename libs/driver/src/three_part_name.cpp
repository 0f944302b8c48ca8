#include "qv/driver/three_part_name.h"

#include <algorithm>
#include <set>

#include "qv/core/unicode_case.h"

namespace qv::driver {

std::vector<std::size_t> search_relation_names(const std::vector<ListedRelation>& rows, std::string_view needle,
                                               std::uint32_t limit) {
  std::string want = text::unicode_lower(needle);
  // A level the source has is where its relations are listed: a row without
  // a catalogue beside rows with one, or without a schema beside rows of its
  // catalogue with one, stands nowhere in the tree.
  bool catalogues = false;
  std::set<std::string_view> with_schemas;
  for (const auto& r : rows) {
    catalogues = catalogues || !r.catalog.empty();
    if (!r.schema.empty()) with_schemas.insert(r.catalog);
  }
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (catalogues && r.catalog.empty()) continue;
    if (r.schema.empty() && with_schemas.contains(r.catalog)) continue;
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
