// A dotted path of names, each quoted.
#include "qv/driver-duckdb/duckdb.h"
#include "qv/driver/sql_names.h"

namespace qv::driver::duckdb {

std::string quoted_path(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += '.';
    out += quote_identifier(names[i]);
  }
  return out;
}

}  // namespace qv::driver::duckdb
