// Statement history rows: recording a statement that ended (scrubbed of its
// secrets first), reading a row of a history query, and the search over the
// history with the trigram index (needles of three characters or more) or
// LIKE (one or two characters).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/history.h"
#include "qv/store/store.h"

namespace qv::store {

// "executed", "pending", "rolledBack", "failed".
std::string_view outcome_name(HistoryOutcome o);
// Exact match; every other text reads as Failed.
HistoryOutcome parse_history_outcome(std::string_view text);

// Records the entry and answers the new row's id, or none when the
// connection keeps no history.
StoreResult<std::optional<std::string>> record_history_entry(Store& store, HistoryEntry entry);

// The column list a history query selects for read_history_row.
inline constexpr std::string_view history_columns =
    "id, started_at, project_id, connection_id, statement, outcome, rows, affected, elapsed_ms, "
    "error_code, device, machine";

// Reads one row of a query over history_columns.
sql::SqlResult<HistoryRow> read_history_row(const sql::Stmt& row);

// The number of characters (code points) of a needle.
std::size_t needle_length(std::string_view needle);
// The FTS5 phrase that matches the needle as a substring.
std::string fts_phrase(std::string_view needle);
// The LIKE pattern that matches the needle as a substring, with "%", "_" and
// "\" escaped by "\".
std::string like_pattern(std::string_view needle);

// One page of the history, newest first (ties by insertion order, newest
// first): the filter's project, outcome and needle, `limit` rows after
// `offset`, and whether more follow.
StoreResult<HistoryPage> read_history_page(Store& store, const HistoryFilter& filter);

}  // namespace qv::store
