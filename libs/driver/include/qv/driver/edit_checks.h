// Checks and helpers of grid edits that several drivers share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qv/core/error.h"
#include "qv/driver/records.h"

namespace qv::driver {

// The AppError Query with a fixed message, no SQLSTATE and no position.
AppError refuse_edit(std::string_view message);

// Every row edit of a set checked against the editable result, in set order;
// the first refusal is the answer. Sends nothing. `key_giver` names who gives
// an added row its key in the refusal of an added row that carries one
// ("an added row cannot carry a key: {key_giver} assigns it").
std::optional<AppError> check_row_edit(const EditableResult& result, const std::vector<RowEdit>& rows,
                                       std::string_view key_giver = "the server");

// The key values paired with the key columns' names (the name of the column
// whose index is the n-th key entry, empty when none is), as many pairs as
// the shorter of the two lists.
std::vector<std::pair<std::string, std::optional<std::string>>> named_cells(
    const EditableResult& result, const std::vector<std::optional<std::string>>& key);

// What an applied row reads back as: the positions of every column that is
// not computed by the statement, in column order, with `values` (read back
// in that same order).
EditApplied collect_column_numbers(const std::vector<ColumnEdit>& columns, std::uint32_t row,
                                   std::vector<std::optional<std::string>> values);

// For a set whose transaction vanished, and with it everything the set
// wrote: nothing stays applied or deleted, and every row of the set is a
// failure, its own earlier one or "the transaction this set was applying in
// was discarded".
void reset_edit_report(EditReport& report, const std::vector<RowEdit>& rows);

// The name of the column at result position `index`, empty when none is.
std::string column_name(const EditableResult& result, std::uint32_t index);

}  // namespace qv::driver
