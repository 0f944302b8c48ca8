// The column description of an Arrow field: its name, its type text
// (cells.h) and the value class the grid lays it out by.
#pragma once

#include "qv/arrow/schema.h"
#include "qv/core/query.h"

namespace qv::arrow {

// Dictionary-encoded fields take the class of their values; decimals of 32
// and 64 bits are Other, wider ones Number.
ValueClass arrow_value_class(const Field& field);
ColumnMeta arrow_column_meta(const Field& field);

}  // namespace qv::arrow
