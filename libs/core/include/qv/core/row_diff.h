// Row differences are carried by RowDifference (compare_rows.h); rows are
// named by their key alone.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/compare_rows.h"
#include "qv/core/name_diff.h"

namespace qv {

// A row's key as it is carried: one text per key column, in key order, a
// NULL key value as the empty text.
std::vector<std::string> row_key(const std::vector<std::optional<std::string>>& key_values);

}  // namespace qv
