// Reading every row of one relation into memory for a comparison, and the
// key its rows are told apart by. A reading answers all of the relation or
// fails; it is never cut short.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qv/core/compare_rows.h"
#include "qv/core/object_path.h"
#include "qv/runtime/cancel.h"
#include "qv/session/session.h"

namespace qv::session {

// The most one reading may weigh: each cell counts kCellCost plus the byte
// length of its text (a null cell kCellCost alone). A reading of exactly
// this weight is kept.
inline constexpr std::uint64_t kRowReadingBudget = 268'435'456;

// Every row of `statement` on the session's statement connection, with whole
// values. The wait for the connection races `cancel`; the connection is held
// until the result has ended. A cut value or a reading over `budget` is
// refused after the rest of the result has been read away, so the connection
// is free for the next statement.
Answer<RowSet> read_relation_rows(Registry registry, std::string request, rt::CancelSignal cancel, std::string session,
                                  std::string statement, std::uint64_t budget = kRowReadingBudget);

// Where a reading puts what it reads, as it comes: the column names (from
// the chunk that describes them), then each chunk's rows in order. `drop`,
// when set, lets go of what was taken when the reading is refused, before
// the rest of the result is read away.
struct RowSink {
  std::function<void(std::vector<std::string> columns)> columns;
  std::function<void(std::vector<Row>& rows)> rows;
  std::function<void()> drop;
  // When set, the columns' whole descriptions (their classes among them),
  // just before their names.
  std::function<void(const std::vector<ColumnMeta>& columns)> described;
};

// read_relation_rows handing the rows to `sink` rather than keeping them:
// the same reading, waits, weights and refusals.
Answer<void> read_relation_rows_into(Registry registry, std::string request, rt::CancelSignal cancel,
                                     std::string session, std::string statement, const RowSink& sink,
                                     std::uint64_t budget = kRowReadingBudget);

// The names of the columns that tell the rows of `reading` apart: the key of
// the editable result the driver sees in `statement`, else the columns the
// object tree marks as the primary key of the relation at `path`. A cancel
// while waiting for the editability question counts as no editable key.
Answer<std::vector<std::string>> relation_row_key(Registry registry, std::string session, ObjectPath path,
                                                  std::string statement, const std::vector<std::string>& columns,
                                                  rt::CancelSignal cancel);

}  // namespace qv::session
