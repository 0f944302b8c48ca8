// Projects and the history's upkeep: the project rows, moving connections
// between projects, settling the statements of a transaction and clearing
// the history off the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/core/history.h"
#include "qv/store/store.h"

namespace qv::store {

inline constexpr std::string_view default_project_refusal = "the default project cannot be deleted";
inline constexpr std::string_view wal_held_text =
    "the write-ahead log is held open by something else, so the deleted history is still on disk";

// Every project, ordered by name (byte order).
StoreResult<std::vector<Project>> list_projects(Store& store);
// Inserts the project, or renames the one with that id.
StoreResult<void> upsert_project(Store& store, const Project& project);
// Moves the project's connections to "default" and deletes the row, both or
// neither; "default" itself is refused (Internal) before the store is touched.
StoreResult<void> delete_project(Store& store, std::string_view project_id);
// Files one connection under a project (any text is stored).
StoreResult<void> bind_connection_project(Store& store, std::string_view connection_id, std::string_view project_id);

// Sets the outcome of the transaction's pending rows; answers how many changed.
StoreResult<std::uint64_t> settle_history_outcomes(Store& store, std::string_view tx_id, HistoryOutcome outcome);
// Settles every row still pending as rolled back: called at the start, when
// no session of an earlier run is left, so each transaction those rows were
// written in ended with its connection (a quit, a kill, a crash), and the
// server rolled it back. The transactions kept by keep_unknown_commits_open
// are left pending: a commit whose answer was lost may have landed. Answers
// how many rows changed.
StoreResult<std::uint64_t> settle_history_left_open(Store& store);
// A commit on the connection lost its answer and nothing could tell whether
// it landed: every transaction with a pending row of that connection is
// written down (ui_state "history.commit_unknown", a list of transaction ids)
// so that the next start leaves its rows "pending" instead of settling them
// as rolled back. Another session's transaction open on the same connection
// at that moment is kept too: "pending" is never false of it, "rolled back"
// could be. Answers how many transactions were added.
StoreResult<std::uint64_t> keep_unknown_commits_open(Store& store, std::string_view connection_id);

// Deletes the history (of one project, or all), rebuilds the full-text
// index, vacuums and truncates the write-ahead log, under one hold of the
// lock. Answers the number of rows deleted; a log that another connection
// keeps open fails with wal_held_text (the rows are gone all the same).
StoreResult<std::uint64_t> clear_history_rows(Store& store, const std::optional<std::string>& project_id);

}  // namespace qv::store
