// Comparing the rows of two relations by key, and matching a column name
// without regard to letter case.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/name_diff.h"
#include "qv/core/row_store.h"

namespace qv {

// The rows of one side as read: a row is one cell per column; null is NULL.
struct RowSet {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// One thing that differs between the rows of two relations.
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

// Why two row sets cannot be compared row by row.
struct RowMatchProblem {
  struct NoKey {
    friend bool operator==(const NoKey&, const NoKey&) = default;
  };
  struct MissingKeyColumn {
    Side side;
    std::string column;
    friend bool operator==(const MissingKeyColumn&, const MissingKeyColumn&) = default;
  };
  struct DuplicateKey {
    Side side;
    std::vector<std::string> key;
    friend bool operator==(const DuplicateKey&, const DuplicateKey&) = default;
  };
  struct NothingOutsideKey {
    friend bool operator==(const NothingOutsideKey&, const NothingOutsideKey&) = default;
  };
  std::variant<NoKey, MissingKeyColumn, DuplicateKey, NothingOutsideKey> value;
  friend bool operator==(const RowMatchProblem&, const RowMatchProblem&) = default;
};

// The differences in left row order, then the rows only the right holds in
// right row order; or why the rows cannot be matched. Keys are matched
// through a hash index, so large sets cost linear time.
Result<std::vector<RowDifference>, RowMatchProblem> compare_row_sets(const RowSet& left, const RowSet& right,
                                                                     const std::vector<std::string>& key);

// What a matching found: every difference when there are at most the most
// asked for, else none of them and only how many there are.
struct MatchedRows {
  std::vector<RowDifference> differences;
  std::size_t count = 0;
};

// compare_row_sets with the right side taken a row at a time, as it is
// read: only the left rows are held (in a RowStore), with an index of their
// keys. Of the right rows only the keys of those the left lacks are kept,
// and of the differences at most `most` of each kind. The answer is
// compare_row_sets' own: the same differences in the same order, the same
// problem first.
// How a side's cell is read before it is compared: the canonical text of its
// value, one text for every way a kind writes that value. Two cells agree
// when their canonical texts do; the answer still carries each side's own.
using CellCanon = std::function<std::string(std::string_view)>;

class RowMatcher {
 public:
  RowMatcher(RowStore left, std::vector<std::string> left_columns, std::vector<std::string> key,
             std::size_t most = static_cast<std::size_t>(-1));
  RowMatcher(RowMatcher&&) noexcept;
  RowMatcher& operator=(RowMatcher&&) noexcept;
  ~RowMatcher();

  // Per column of each side (by position; an empty function, or none at
  // all, compares the text as it is), given before the right's columns.
  void compare_by(std::vector<CellCanon> left, std::vector<CellCanon> right);

  // The right side's column names, before its rows.
  void right_columns(std::vector<std::string> columns);
  // The next right row, cells in the right's column order.
  void right_row(const std::vector<std::optional<std::string>>& row);
  // Once every right row is in.
  Result<MatchedRows, RowMatchProblem> finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The refusal sentence for a problem (the side is not named).
std::string describe_row_match_problem(const RowMatchProblem& p);

// Finding `wanted` (already lower case) among names compared in lower case.
struct ColumnMatch {
  struct Single {
    std::size_t index;
  };
  struct None {};
  struct Several {
    std::string second;
  };  // the second match, as written
  std::variant<Single, None, Several> value;
};
ColumnMatch match_column_name(const std::vector<std::string>& names, std::string_view wanted);

// Lower case for the scripts a column name is usually written in: each
// character by text::name_lower_scalar, invalid bytes as U+FFFD.
std::string lower_name(std::string_view s);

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
