#include "qv/core/ddl_companion.h"

namespace qv {

std::string index_column_order(const IndexColumn& c) {
  std::string out;
  if (c.descending) out = "desc ";
  out += c.nulls_first ? "nulls first" : "nulls last";
  return out;
}

}  // namespace qv
