// One row of the filter form above a result grid, and how it attaches to the
// row above it. The rows are joined into one condition without brackets:
// `and` binds tighter than `or`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/filter.h"
#include "qv/core/query.h"

namespace qv {

enum class FilterJoin : std::uint8_t { And, Or };

struct FilterRule {
  std::string column;
  ValueClass class_ = ValueClass::Text;
  FilterOp op;
  FilterJoin join = FilterJoin::And;
  friend bool operator==(const FilterRule& a, const FilterRule& b) {
    return a.column == b.column && a.class_ == b.class_ && a.join == b.join && to_json_text(a.op) == to_json_text(b.op);
  }
};

// The rules cut into groups: the first rule, and every later rule joined by
// `or`, begins a group; a rule joined by `and` joins the group above it. The
// first rule's join is ignored.
std::vector<std::vector<const FilterRule*>> filter_groups(const std::vector<FilterRule>& rules);

}  // namespace qv

QV_ENUM(qv::FilterJoin, "quorvantel_core::filter",
        "How a filter row attaches to the row above it; ignored on the first row.",
        QV_V(And, "This row belongs to the same group as the row above it."),
        QV_V(Or, "This row begins a new group."));
QV_RECORD(qv::FilterRule, "quorvantel_core::filter", "One row of the form: which column, and what is being asked about it.",
          QV_F(column, "The column's name as the result reported it, unquoted; the composer quotes it."),
          QV_FN(class_, "class", "What the column holds, from its column description: `number` and `boolean` "
                                 "values are written bare, every other class quoted."),
          QV_F(op, "The operator and, except for the two null tests, the value as typed."),
          QV_F(join, "How this row attaches to the row above it; required, and ignored on the first row."));
