// Names written into SQL text: a double-quoted identifier with inner double
// quotes doubled, and two such joined by a dot. Several drivers write names
// this way.
#pragma once

#include <string>
#include <string_view>

namespace qv::driver {

std::string quote_identifier(std::string_view name);
std::string qualified_name(std::string_view schema, std::string_view name);
// Catalog, schema and object quoted and joined by dots; an empty name is
// left out (so one or two parts may remain), and none at all gives "".
std::string quote_three_part_name(std::string_view catalog, std::string_view schema, std::string_view object);
// The same with the quote a data source names for its identifiers (MariaDB's
// "`"): each part between two of it, one inside doubled. A blank quote, a
// source's word that it quotes no names, leaves the parts bare; an empty one
// is the double quote.
std::string quote_three_part_name(std::string_view catalog, std::string_view schema, std::string_view object,
                                  std::string_view quote);

}  // namespace qv::driver
