// Every sentence the SQLite driver says to a person. Private to this library.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::sqlite::msg {

inline constexpr std::string_view kNoSuchSchemaDatabase = "no such schema in this database";
inline constexpr std::string_view kSnapshotTakenSchema = qv::driver::msg::kSnapshotOfSchema;
inline constexpr std::string_view kDiagramDrawnSchema = qv::driver::msg::kDiagramOfSchema;
inline constexpr std::string_view kResultNotEditable = qv::driver::msg::kResultNotEditable;
inline constexpr std::string_view kSetWasJoinTransaction = "this set was to join a transaction and there is none open";
inline constexpr std::string_view kWrongNumberParametersPassed =
    "Wrong number of parameters passed to query. Got 0, needed ";
inline constexpr std::string_view kConnectionClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kDriverReadsNodeRows = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kStatementTaskFailed = "the statement task failed";
inline std::string not_utf8_text(std::size_t column) {
  return "a text in column " + std::to_string(column) +
         " holds bytes that are not UTF-8, which cannot be carried as they are, so nothing was written from it";
}
inline constexpr std::string_view kFileDatabaseOpenedMachine = qv::driver::msg::kFileNoTunnel;
inline constexpr std::string_view kDatabasePathCannotHold = qv::driver::msg::kNulInPath;
inline constexpr std::string_view kSqliteOpenTaskFailed = "sqlite open task failed: ";
inline constexpr std::string_view kDatabaseFileCouldNot =
    "the database file could not be created: the path holds a NUL character";
inline constexpr std::string_view kThereAlreadyFileAt =
    "there is already a file at that path: open it instead of creating it";
inline constexpr std::string_view kSqliteCreateTaskFailed = "sqlite create task failed: ";
inline constexpr std::string_view kDatabaseRefusedBatchStarting = qv::driver::msg::kDatabaseRefusedBatch;
inline constexpr std::string_view kQueryReturnedNoRows = qv::driver::msg::kNoRows;
inline constexpr std::string_view kObjectHasNoCreate = qv::driver::msg::kNoCreate;
inline constexpr std::string_view kLoadNeedsTablePath = qv::driver::msg::kLoadDepth;
inline constexpr std::string_view kDumpNeedsTableDatabase = qv::driver::msg::kDumpPath;
inline constexpr std::string_view kThereNoTableHere = qv::driver::msg::kNothingToDump;

// A loaded number this column would keep as something else.
inline std::string number_not_kept(std::size_t row, std::string_view column, std::string_view value,
                                   std::string_view kept) {
  return "row " + std::to_string(row) + ": `" + std::string(column) + "` holds " + std::string(value) +
         ", which this column would keep as " + std::string(kept) + "; nothing was written";
}

}  // namespace qv::driver::sqlite::msg
