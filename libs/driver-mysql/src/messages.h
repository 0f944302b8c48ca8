// Sentences of the MySQL family's driver. Private to this library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::mysql::msg {

// The statement classes and the grid's conditions are read with backslash
// escapes; a session that reads the same text without them would run
// another statement than the one checked.
inline constexpr std::string_view kMisreadBackslash =
    "this session reads quoted texts without backslash escapes (NO_BACKSLASH_ESCAPES in its sql_mode), and a "
    "backslash before a quote in this text would end a quoted text where this program reads on: write a quote "
    "inside a quoted text as two quotes, and a backslash at its end with char(92)";

inline constexpr std::string_view kDeviceCallsOwnFunction = qv::driver::msg::kDeviceCallsOwnFunction;
// The server keeps no record a new connection could ask about a transaction
// whose commit lost its answer.
inline constexpr std::string_view kCommitFateUnknown = qv::driver::msg::kCommitFateUnknown;
inline constexpr std::string_view kDeviceCallsOutside = qv::driver::msg::kDeviceCallsOutside;
inline constexpr std::string_view kDeviceReadsForeign = qv::driver::msg::kDeviceReadsForeign;
inline constexpr std::string_view kBatchAskedSchema = qv::driver::msg::kBatchOfSchema;
inline constexpr std::string_view kDriverReadsNodeRows = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kStatementReaderStoppedBefore = qv::driver::msg::kReaderStopped;
// Log records of opening a connection.
inline constexpr std::string_view kLogTarget = "quorvantel_driver_mysql";
inline constexpr std::string_view kLogTargetOpen = "quorvantel_driver_mysql::open";
inline constexpr std::string_view kFlavourProbed = "mysql flavour probed";
// Log records of stopping a statement from a second connection.
inline constexpr std::string_view kLogTargetExecute = "quorvantel_driver_mysql::execute";
inline constexpr std::string_view kKillNotSent =
    "a kill was not sent: the second connection to the server could not be opened";
inline constexpr std::string_view kKillLoginTimedOut = "the login did not finish within the connect time-out";
inline constexpr std::string_view kKillRefused = "a kill was refused by the server";
inline constexpr std::string_view kKillFateUnknown =
    "a kill was sent, but its connection broke before the server answered it";
// A kill whose arrival cannot be known could stop whatever this connection
// runs next.
inline constexpr std::string_view kKillMayStillArrive =
    "the kill sent for a statement you stopped may still reach the server, where it would stop the next "
    "statement: this connection was given up, so open it again";
// A session marked read-only while a transaction of its own was open: the
// server's read-only mode reaches only the transactions after it.
inline constexpr std::string_view kConnectionReadOnlyOpen =
    "this connection is read-only, and the open transaction was begun read-write: roll it back first";
inline constexpr std::string_view kNoReadOnlySession =
    "this server keeps no read-only session; statements are classified only";
inline constexpr std::string_view kBuildMySQLDriverOpens =
    "this build's MySQL driver opens its own socket and cannot send it through a jump host";
inline constexpr std::string_view kOtherErrorClientCould = "Other error: the client could not be set up";
inline constexpr std::string_view kServerDidNotAnswer = "the server did not answer within ";
// libmariadb's own words when it refuses a server without TLS.
inline constexpr std::string_view kTlsRequiredNotOffered =
    "TLS/SSL error: SSL is required, but the server does not support it";
inline constexpr std::string_view kServerAnsweredNoPlan = qv::driver::msg::kNoPlan;
inline constexpr std::string_view kWhatCameBackWas = qv::driver::msg::kNotAPlan;
inline constexpr std::string_view kLoadNeedsTablePath = qv::driver::msg::kLoadDepth;
inline constexpr std::string_view kServerRefusedBatchStarting = qv::driver::msg::kBatchRefused;
// The server counts the rows of the one statement it refused: past the first
// batch, the row it names is said as the load's too.
inline std::string statement_row_is_load_row(std::uint64_t in_statement, std::uint64_t in_load) {
  return " (its row " + std::to_string(in_statement) + " is row " + std::to_string(in_load) + " of the load)";
}
inline constexpr std::string_view kUsagesAreAskedRelation = qv::driver::msg::kUsagesOfRelation;
inline constexpr std::string_view kDiagramDrawnSchema = qv::driver::msg::kDiagramOfSchema;
inline constexpr std::string_view kDumpNeedsTableSchema = "a dump needs a table or a schema, and depth ";
inline constexpr std::string_view kServerWouldNotSay = "the server would not say how to recreate that object";
inline constexpr std::string_view kThereNoTableHere = qv::driver::msg::kNothingToDump;
inline constexpr std::string_view kAccountHasNoPROCESS =
    "this account has no PROCESS privilege, so this server would answer with your own connection and no "
    "other -- which reads as an empty server rather than as a refusal";
inline constexpr std::string_view kSnapshotTakenSchema = qv::driver::msg::kSnapshotOfSchema;
inline constexpr std::string_view kNoTreeLevelAt = qv::driver::msg::kNoTreeLevel;

// A load's text without a zone bound for a TIMESTAMP that the session's
// zone cannot place: why, after the text, ...
// ... a moment before or after every moment the column keeps;
inline std::string outside_timestamp(std::string_view zone) {
  return "a moment which, read in the session's zone (" + std::string(zone) +
         "), lies outside the moments a TIMESTAMP keeps";
}
// ... a wall clock of the hour the zone skips when its clocks go forward.
inline std::string clock_skipped(std::string_view zone) {
  return "a clock which does not exist in the session's zone (" + std::string(zone) +
         "), whose clocks skip it when they go forward";
}
// The refusal of such a text, by its row and column.
inline std::string clock_not_placed(std::uint64_t row, std::string_view column, std::string_view value,
                                    std::string_view why) {
  return "row " + std::to_string(row) + ": `" + std::string(column) + "` holds " + std::string(value) + ", " +
         std::string(why) + "; nothing was written";
}
// A load is all or nothing: a table whose engine keeps no transactions
// would keep the rows written before a failure.
inline std::string load_without_transactions(std::string_view engine) {
  return "this table's engine (" + std::string(engine) +
         ") keeps no transactions, so a load that failed part way would leave the rows before the failure in it: "
         "nothing is loaded into it";
}

inline constexpr std::string_view kInputOutputError = "Input/output error: ";

}  // namespace qv::driver::mysql::msg
