// Quoting: text literals and quoted names, single and qualified, and the
// path of a schema's object.
#include "qv/driver-oracle/oracle.h"

namespace qv::driver::oracle {

namespace {
std::string doubled(std::string_view s, char q) {
  std::string out(1, q);
  for (char c : s) {
    out.push_back(c);
    if (c == q) out.push_back(c);
  }
  out.push_back(q);
  return out;
}
}  // namespace

std::string text_literal(std::string_view text) { return doubled(text, '\''); }
std::string quoted_name(std::string_view name) { return doubled(name, '"'); }
std::string qualified_pair(std::string_view schema, std::string_view name) {
  return quoted_name(schema) + "." + quoted_name(name);
}

ObjectPath two_part_path(std::string_view first, std::string_view second) {
  return ObjectPath{{std::string(first), std::string(second)}};
}
}  // namespace qv::driver::oracle
