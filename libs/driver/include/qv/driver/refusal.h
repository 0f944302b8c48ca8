// The refusal sentence a driver answers for an operation it does not offer,
// the display names of the kinds, and the operation phrases drivers pass.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/connection.h"
#include "qv/core/error.h"

namespace qv::driver {

// "PostgreSQL", "SQLite", ..., "Oracle": the name a refusal uses for a kind's driver.
std::string_view display_name(DbKind kind);

// The reason every driver passes.
inline constexpr std::string_view kAbsentFromDuties = "it is absent from the driver's duties";

// The refusal text of a kind's driver for an operation phrase and a reason.
// Fourteen kinds: "this build's {name} driver does not answer {phrase}; {reason},
// and a caller that reached this asked without looking"; Arrow Flight SQL and
// ODBC word it themselves.
std::string refusal_text(DbKind kind, std::string_view phrase, std::string_view reason = kAbsentFromDuties);
// The same as an AppError Internal.
AppError refusal(DbKind kind, std::string_view phrase, std::string_view reason = kAbsentFromDuties);

// The operation phrases, exactly as drivers pass them.
namespace phrase {
inline constexpr std::string_view kQueryPlan = "a query plan";
inline constexpr std::string_view kAnalysedQueryPlan = "an analysed query plan";
inline constexpr std::string_view kExecutionPlan = "an execution plan";
inline constexpr std::string_view kTreeSearch = "tree search";
inline constexpr std::string_view kEditableResult = "an editable result";
inline constexpr std::string_view kEdit = "an edit";
inline constexpr std::string_view kEditPreview = "a preview of an edit";
inline constexpr std::string_view kGridEditing = "grid editing";
inline constexpr std::string_view kEditOfRows = "an edit of rows";
inline constexpr std::string_view kDump = "a dump";
inline constexpr std::string_view kDumpingAnObject = "dumping an object";
inline constexpr std::string_view kInsertScript = "an insert script";
inline constexpr std::string_view kInsertScriptUpper = "an INSERT script";
inline constexpr std::string_view kTransaction = "a transaction";
inline constexpr std::string_view kTransactionalVerbs = "transactional verbs";
inline constexpr std::string_view kLoad = "a load";
inline constexpr std::string_view kLoadFromFile = "a load from a file";
inline constexpr std::string_view kLoadOfRows = "a load of rows";
inline constexpr std::string_view kLoadThatCanBeUndone = "a load that can be undone";
inline constexpr std::string_view kDiagram = "a diagram";
inline constexpr std::string_view kDiagramOfForeignKeys = "a diagram of foreign keys";
inline constexpr std::string_view kUsages = "what depends on an object";
inline constexpr std::string_view kTypeMembers = "the members of a type";
inline constexpr std::string_view kWhoElseIsConnected = "who else is connected";
inline constexpr std::string_view kCancelSession = "stopping another session's statement";
inline constexpr std::string_view kEndSession = "closing somebody else's connection";
inline constexpr std::string_view kSnapshotOfSchema = "a snapshot of a schema";
inline constexpr std::string_view kSchemaSnapshot = "a schema snapshot";
inline constexpr std::string_view kSnapshotOfKeys = "a snapshot of a schema's keys";
inline constexpr std::string_view kChangingStructure = "changing the structure of a table";
// Rows of the driver table whose driver this build does not carry.
inline constexpr std::string_view kConnection = "a connection";
}  // namespace phrase

// The phrases a connection's default operations refuse with, for the
// operations whose phrase differs between drivers; every other default
// operation has one phrase for every driver.
struct RefusalPhrases {
  std::string_view explain = phrase::kQueryPlan;
  std::string_view editability = phrase::kEditableResult;
  std::string_view write_edits = phrase::kEdit;
  std::string_view render_edits = phrase::kEditPreview;
  std::string_view dump_plan = phrase::kDump;
  std::string_view insert_script = phrase::kInsertScript;
  std::string_view transaction_verb = phrase::kTransaction;
  std::string_view load = phrase::kLoadFromFile;
  std::string_view snapshot = phrase::kSchemaSnapshot;
};

// The stores of keys and documents (Cassandra, MongoDB, Redis): no grid to
// edit, no relation to dump or load, no transaction verbs.
inline constexpr RefusalPhrases kDocumentStorePhrases{
    .explain = phrase::kQueryPlan,
    .editability = phrase::kGridEditing,
    .write_edits = phrase::kGridEditing,
    .render_edits = phrase::kGridEditing,
    .dump_plan = phrase::kDumpingAnObject,
    .insert_script = phrase::kInsertScriptUpper,
    .transaction_verb = phrase::kTransactionalVerbs,
    .load = phrase::kLoad,
    .snapshot = phrase::kSnapshotOfSchema,
};

// The phrases of a kind's driver: the document stores' preset for
// Cassandra, MongoDB and Redis, the defaults above for every other kind,
// but "an execution plan" for Arrow Flight SQL and ODBC and "transactional
// verbs" for MySQL.
const RefusalPhrases& refusal_phrases(DbKind kind);

// The reason the rows without a driver pass when asked to open a connection.
inline constexpr std::string_view kNotInThisBuild = "this build carries no driver for this kind";

// The shared body of create_file for every kind that keeps no file.
inline constexpr std::string_view kNotAFileKind =
    "this kind of database is not kept in a file this application can create";

// The shared wording of an operation on a closed connection.
inline constexpr std::string_view kConnectionClosed = "this connection is closed";
inline AppError connection_closed() { return AppError::connection(std::string(kConnectionClosed), true); }

}  // namespace qv::driver
