// Reading the cells of catalogue rows, shared by the structure and dump reads.
#pragma once

#include <initializer_list>
#include <string>

#include "qv/driver-mysql/mysql.h"

namespace qv::driver::mysql {

inline std::string cell_text(const CatalogRow& row, std::size_t i) { return i < row.size() && row[i] ? *row[i] : ""; }

inline ObjectPath path_of(std::initializer_list<std::string> segments) {
  return ObjectPath{std::vector<std::string>(segments)};
}

}  // namespace qv::driver::mysql
