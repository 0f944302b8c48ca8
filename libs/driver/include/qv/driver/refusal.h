// The refusal sentence a driver answers for an operation it does not offer,
// the display names of the kinds, and the phrases each driver refuses with;
// the sentences and phrases themselves are in messages.h.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/driver/messages.h"

namespace qv::driver {

// "PostgreSQL", "SQLite", ..., "Oracle": the name a refusal uses for a kind's driver.
std::string_view display_name(DbKind kind);

// The refusal text of a kind's driver for an operation phrase and a reason.
// Fourteen kinds: "this build's {name} driver does not answer {phrase}; {reason},
// and a caller that reached this asked without looking"; Arrow Flight SQL and
// ODBC word it themselves.
std::string refusal_text(DbKind kind, std::string_view phrase, std::string_view reason = kAbsentFromDuties);
// The same as an AppError Internal.
AppError refusal(DbKind kind, std::string_view phrase, std::string_view reason = kAbsentFromDuties);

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

inline AppError connection_closed() { return AppError::connection(std::string(kConnectionClosed), true); }

}  // namespace qv::driver
