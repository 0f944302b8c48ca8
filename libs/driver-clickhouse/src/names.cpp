// Quoting names: backticked identifiers and qualified names.
#include "qv/driver-clickhouse/clickhouse.h"

namespace qv::driver::clickhouse {

std::string backtick_identifier(std::string_view name) {
  // The server reads backslash escapes between backquotes too: a lone
  // backslash would escape the next character (even the closing backquote),
  // so it is doubled along with the backquote.
  std::string out = "`";
  for (char c : name) {
    if (c == '`' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

std::string backtick_qualified_name(std::string_view database, std::string_view relation) {
  return backtick_identifier(database) + "." + backtick_identifier(relation);
}

}  // namespace qv::driver::clickhouse
