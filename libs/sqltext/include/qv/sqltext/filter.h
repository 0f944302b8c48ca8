// Filter terms of the grid's filter form and the SQL literals the condition
// builder writes for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qv/core/result.h"

namespace qv::sqltext {

// The ten terms, in wire order.
enum class FilterOpKind {
  Equals,
  NotEquals,
  Less,
  LessOrEqual,
  Greater,
  GreaterOrEqual,
  Like,
  NotLike,
  IsNull,
  IsNotNull,
};

struct FilterOp {
  FilterOpKind op = FilterOpKind::Equals;
  std::optional<std::string> value;  // set for the eight terms that carry one
  bool operator==(const FilterOp&) const = default;
};

// A column's class for writing values.
enum class ValueClass { Number, Boolean, Temporal, Binary, Json, Text, Other };

// Reads one term from its JSON text: an object tagged by "op" (or an array
// whose first element is the tag). Refusals carry the JSON reader's wording:
// invalid type, missing field, duplicate field, unknown variant.
Result<FilterOp, std::string> read_filter_term(std::string_view json);

// A value as SQL: numbers and booleans as typed, everything else as a quoted
// text with single quotes doubled (nothing else escaped).
std::string sql_literal(ValueClass cls, std::string_view value);

}  // namespace qv::sqltext
