// Every sentence the DuckDB driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::duckdb {

// The refusal of another access to a file this process already has open.
inline constexpr std::string_view kOtherAccess =
    "this DuckDB file is already open in this program with another access; close its sessions first";

inline constexpr std::string_view kSnapshotSchemaPathDoes =
    "a snapshot is of one schema, and this path does not name one";
inline constexpr std::string_view kDiagramSchemaPathDoes =
    "a diagram is of one schema, and this path does not name one";
inline constexpr std::string_view kThereNoTableName = qv::driver::msg::kNoTableOfThatName;
inline constexpr std::string_view kObjectHasNoCreate = qv::driver::msg::kNoCreate;
inline constexpr std::string_view kObjectHasNoColumn = qv::driver::msg::kNoColumns;
inline constexpr std::string_view kDumpNeedsTableSchema = "a dump needs a table or a schema, and that is neither";
inline constexpr std::string_view kThereNoTableHere = qv::driver::msg::kNothingToDump;
inline constexpr std::string_view kFileDatabaseOpenedMachine = qv::driver::msg::kFileNoTunnel;
inline constexpr std::string_view kDatabasePathCannotHold = qv::driver::msg::kNulInPath;
inline constexpr std::string_view kCannotLookAtDatabase = "cannot look at the database file: ";
inline constexpr std::string_view kDatabaseCouldNotClosed =
    "this database could not be closed to the outside for a device";
inline constexpr std::string_view kDuckDBOpenTaskFailed = "the DuckDB open task failed: ";
inline constexpr std::string_view kConnectionClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kDriverReadsNodeRows = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kStatementWorkerFailed = qv::driver::msg::kWorkerFailed;
inline constexpr std::string_view kFailedCreateConfig = "failed to create config";
inline constexpr std::string_view kLoadNeedsTablePath = qv::driver::msg::kLoadDepth;
inline constexpr std::string_view kDatabaseRefusedBatchStarting = qv::driver::msg::kDatabaseRefusedBatch;
// Why a text a TIMESTAMP reads is no instant, where DuckDB's own cast into
// a TIMESTAMPTZ says nothing against it.
inline constexpr std::string_view kReadsNoZone = "DuckDB reads it as no instant";
inline constexpr std::string_view kPlanWasNotJSON = qv::driver::msg::kPlanNotJson;
inline constexpr std::string_view kPlanDocumentHeldNo = qv::driver::msg::kPlanNoNode;
inline constexpr std::string_view kQueryReturnedNoRows = qv::driver::msg::kNoRows;

// A session marked read-only while a transaction of its own was open.
inline constexpr std::string_view kConnectionReadOnlyOpen =
    "this connection is read-only, and the open transaction was begun read-write: roll it back first";

inline constexpr std::string_view kDuckDBTaskFailed = "a DuckDB task failed: ";

// A result holding a VARIANT, which DuckDB hands over only as its encoding.
inline std::string variant_refused(std::string_view column) {
  return "the column \"" + std::string(column) +
         "\" holds a VARIANT, whose values DuckDB hands over only as the bytes of their encoding; cast it to "
         "VARCHAR to read it";
}

inline constexpr std::string_view kValueArrowForm = "a value of Arrow form \"";
inline constexpr std::string_view kCouldNotImportDuckDB = "Could not import DuckDB Arrow array: ";
inline constexpr std::string_view kInvalidColumnIndex = "Invalid column index: ";
inline constexpr std::string_view kInvalidColumnType = "Invalid column type ";
inline constexpr std::string_view kInvalidColumnTypeNULL = "Invalid column type NULL at index: ";
inline constexpr std::string_view kValueAtIndex = "the value at index ";

}  // namespace qv::driver::duckdb
