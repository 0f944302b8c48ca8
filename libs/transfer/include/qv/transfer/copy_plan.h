// What a copy of one relation's rows into another settles before any row
// moves: which target column is fed by which source column, which way the
// rows travel, and the one statement of a copy that stays on the server.
// Columns are matched by their bare names: a driver's dump plan lists them
// quoted, in the form its own statements write them, and a name is only
// quoted again where SQL is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/core/workspace.h"
#include "qv/driver/records.h"

namespace qv::transfer {

// The most counted bytes of rows one copy between two sessions keeps in
// memory: every kept cell counts kCopyCellBytes on top of its text.
inline constexpr std::uint64_t kCopyReadBytes = 268'435'456;
inline constexpr std::uint64_t kCopyCellBytes = 32;

// A column name as a driver writes it in a statement ("a""b", `a``b`, [a]]b])
// back to the name itself (a"b, a`b, a]b). A name in none of those forms is
// already bare and comes back unchanged.
std::string unquote_column_name(std::string_view written);

struct CopyPlan {
  std::optional<std::uint64_t> batch_cap;   // the target relation's own cap on rows per batch
  std::vector<std::string> columns;         // bare target names that receive values, in the target's order
  std::vector<std::size_t> positions;       // per column: the feeding column's position in the source's list
  std::vector<std::string> target_written;  // per column: the target's own quoted form
  std::vector<std::string> source_written;  // per column: the feeding source column's own quoted form
  CopyRoute route = CopyRoute::Wire;
  std::string row_query;    // reads every row of the source
  std::string source_name;  // how a statement on the source's connection names it
  std::string target_name;  // likewise for the target
};

// Matches the target's columns to the source's by name, compared in lower
// case. Refuses a name that answers to two columns of either side, and two
// relations that share no column. `same_session` chooses the route: one
// session must copy with one statement, since its statement connection
// cannot be taken twice.
qv::Result<CopyPlan, AppError> plan_copy(const driver::DumpRelation& source, const driver::DumpRelation& target,
                                         bool same_session);

// The one statement of the server route: the target's spelling of each
// column on the insert side, the source's own on the select side, so that a
// target column ID fed by a source column id reads a column that exists.
std::string server_copy_statement(const CopyPlan& plan);

// Rows per batch of a copy's load: the load's own rule on the number of
// columns (at most 1000 rows and, unless one row alone has more, at most
// 60,000 values), then the target's cap when it has one; never below 1.
std::uint64_t copy_batch_rows(std::size_t columns, std::optional<std::uint64_t> cap);

// The rows a copy between two sessions holds: per source row, the cells of
// the plan's positions, while their counted bytes stay within the bound.
class HeldRows {
 public:
  HeldRows(std::vector<std::size_t> positions, std::uint64_t bound) : positions_(std::move(positions)), bound_(bound) {}
  // Keeps the row's matched cells (absent where the row is shorter). Answers
  // false, keeping nothing of it, when it would take the count past the bound.
  bool keep(Row& row);
  std::uint64_t counted() const { return counted_; }
  std::vector<Row> take() { return std::move(rows_); }

 private:
  std::vector<std::size_t> positions_;
  std::uint64_t bound_;
  std::uint64_t counted_ = 0;
  std::vector<Row> rows_;
};

// The refusals of a copy, worded once.
AppError copy_not_one_relation();
AppError copy_too_large();

}  // namespace qv::transfer
