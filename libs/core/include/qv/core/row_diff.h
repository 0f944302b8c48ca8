// One thing that differs between the rows of two relations: a row one side
// lacks, or one cell of a row both hold. Rows are named by their key alone.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/name_diff.h"

namespace qv {

struct RowDifference {
  struct RowOnly {
    Side side;
    std::vector<std::string> key;
    friend bool operator==(const RowOnly&, const RowOnly&) = default;
  };
  struct CellDiffers {
    std::vector<std::string> key;
    std::string column;
    std::optional<std::string> left;
    std::optional<std::string> right;
    friend bool operator==(const CellDiffers&, const CellDiffers&) = default;
  };
  std::variant<RowOnly, CellDiffers> value;
  friend bool operator==(const RowDifference&, const RowDifference&) = default;
};

// A row's key as it is carried: one text per key column, in key order, a
// NULL key value as the empty text.
std::vector<std::string> row_key(const std::vector<std::optional<std::string>>& key_values);

}  // namespace qv

QV_PAYLOAD(qv::RowDifference::RowOnly, QV_F(side, "The side that holds the row."),
           QV_F(key, "The row's key values in key order, each as text; NULL as empty text."));
QV_PAYLOAD(qv::RowDifference::CellDiffers,
           QV_F(key, "The row's key values in key order, each as text; NULL as empty text."),
           QV_F(column, "The shared column, outside the key, whose values disagree."),
           QV_F(left, "The value on the left as text; null for NULL."),
           QV_F(right, "The value on the right as text; null for NULL."));
QV_TAGGED(qv::RowDifference, "quorvantel_core::compare_rows",
          "One thing that differs between the rows of two relations, matched by the left relation's key.",
          qv::desc::opts().tag("kind"),
          QV_ALT(RowOnly, "A row that one relation holds and the other does not."),
          QV_ALT(CellDiffers, "The same row on both sides with one column that does not agree; one entry per "
                              "column."));
