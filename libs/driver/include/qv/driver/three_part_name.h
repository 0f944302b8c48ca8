// Names of catalogue.schema.object for servers reached through an adapter
// that cannot ask which quoting the server wants: every present part is
// double-quoted, and the local search of relation names such drivers share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv/driver/sql_names.h"  // quote_three_part_name

namespace qv::driver {

// One relation a catalogue lists, for the local search below.
struct ListedRelation {
  std::string catalog;
  std::string schema;
  std::string name;
};

// The indexes of the relations whose name holds `needle` (Unicode lower
// case, a plain substring; no wildcards), ordered by (catalog, schema, name)
// bytes, stable, at most `limit`. A source without catalogues, or a
// catalogue without schemas, lists its relations a level up; a row missing a
// level the others have is skipped.
std::vector<std::size_t> search_relation_names(const std::vector<ListedRelation>& rows, std::string_view needle,
                                               std::uint32_t limit);

}  // namespace qv::driver
