// Quoting: identifiers between double quotes and text literals between
// single ones, as the catalogue's statements write them.
#include "qv/driver-snowflake/snowflake.h"

namespace qv::driver::snowflake {

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string quote_string_literal(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "''";
    else out += c;
  }
  return out + "'";
}

}  // namespace qv::driver::snowflake
