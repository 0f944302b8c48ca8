// Names written into SQL text: a double-quoted identifier with inner double
// quotes doubled, and two such joined by a dot. Several drivers write names
// this way.
#pragma once

#include <string>
#include <string_view>

namespace qv::driver {

std::string quote_identifier(std::string_view name);
std::string qualified_name(std::string_view schema, std::string_view name);

}  // namespace qv::driver
