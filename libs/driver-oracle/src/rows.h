// Reading the cells of a catalogue row. Private to this library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "qv/driver-oracle/oracle.h"

namespace qv::driver::oracle {

// The cell at `i`, or none past the row's end.
inline std::optional<std::string> cell_text(const CatalogueRow& row, std::size_t i) {
  return i < row.size() ? row[i] : std::nullopt;
}

}  // namespace qv::driver::oracle
