// Every sentence the PostgreSQL driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::postgres {

// The sentence that refuses a name or value holding a zero byte: libpq cannot
// carry one. Every bound value is checked before anything is sent.
inline constexpr std::string_view kZeroByte =
    "a name holding a zero byte cannot be sent to a PostgreSQL server, so nothing was asked";

// A load's value holding a zero byte, named by its row of the load and
// its column: the batch is never sent.
inline std::string load_zero_byte(std::uint64_t row, std::string_view column) {
  return "row " + std::to_string(row) + ": `" + std::string(column) +
         "` holds a zero byte, which a PostgreSQL text cannot hold; nothing was written";
}

// A device's statement that reaches a function it may not call.
inline constexpr std::string_view kDeviceCallsOwnFunction = qv::driver::msg::kDeviceCallsOwnFunction;
inline constexpr std::string_view kDeviceCallsOutside = qv::driver::msg::kDeviceCallsOutside;
inline constexpr std::string_view kDeviceReadsForeign = qv::driver::msg::kDeviceReadsForeign;
inline constexpr std::string_view kDeviceEscapedName = qv::driver::msg::kDeviceEscapedName;

inline constexpr std::string_view kObjectNoLongerExists = "this object no longer exists";
// A change the server runs only outside a transaction block, asked for while
// the session holds one: sent, its refusal would fail that transaction.
inline constexpr std::string_view kOneWayChangeInTransaction =
    "this change cannot run inside a transaction, and one is open on this connection: commit it or roll it back "
    "first";
inline constexpr std::string_view kAccountCanSeeOnly =
    "this account can see only its own role here, so this list would be short for a reason nothing on screen "
    "could show";
inline constexpr std::string_view kNoSuchFolderObject = "no such folder on an object";
inline constexpr std::string_view kNoSuchFolderSchema = "no such folder in a schema";
inline constexpr std::string_view kRoutineHasNoFolders = "a routine has no folders";
inline constexpr std::string_view kNoTreeLevelAt = qv::driver::msg::kNoTreeLevel;
inline constexpr std::string_view kBatchAskedSchema = qv::driver::msg::kBatchOfSchema;
inline constexpr std::string_view kSnapshotTakenSchema = qv::driver::msg::kSnapshotOfSchema;
inline constexpr std::string_view kUsagesAreAskedRelation = qv::driver::msg::kUsagesOfRelation;
inline constexpr std::string_view kMembersAreAskedType = "members are asked of a type, and this path names none";
inline constexpr std::string_view kDiagramDrawnSchema = qv::driver::msg::kDiagramOfSchema;
inline constexpr std::string_view kDumpNeedsTableDatabase = qv::driver::msg::kDumpPath;
inline constexpr std::string_view kCommitFateUnknown = qv::driver::msg::kCommitFateUnknown;
inline constexpr std::string_view kCommitLandedConnectionLost = qv::driver::msg::kCommitLandedConnectionLost;
inline constexpr std::string_view kCommitAbortedConnectionLost = qv::driver::msg::kCommitAbortedConnectionLost;
inline constexpr std::string_view kCommitWroteNothing = qv::driver::msg::kCommitWroteNothing;
inline constexpr std::string_view kThereNoTableHere = qv::driver::msg::kNothingToDump;
// A column whose type a dump file cannot make: a base type of the
// database's own, written in C outside any extension.
inline std::string dump_type_unmade(std::string_view column, std::string_view table, std::string_view type) {
  return "the column " + std::string(column) + " of " + std::string(table) + " is of the type " + std::string(type) +
         ", a base type made by functions of this database's own, which a dump "
         "cannot make again; nothing was dumped";
}
// A column of the row type of a table the dump does not hold (a table of
// another schema, a view's or a partitioned table's row type): the file
// could not make that type.
inline std::string dump_row_type_outside(std::string_view column, std::string_view table, std::string_view type) {
  return "the column " + std::string(column) + " of " + std::string(table) + " is of the row type of " +
         std::string(type) + ", which this dump does not hold; nothing was dumped";
}
// Tables that each hold a column of the other's row type: no order of the
// file makes either first.
inline std::string dump_row_types_cycle(std::string_view tables) {
  return "the tables " + std::string(tables) +
         " are made of each other's row types, so no order of the dump makes them; nothing was dumped";
}
// A check of a domain, or the expression of a generated column, that calls
// a function of the database's own, which a dump does not carry.
inline std::string dump_function_unmade(std::string_view what, std::string_view function) {
  return std::string(what) + " calls the function " + std::string(function) +
         " of this database's own, which a dump does not carry; nothing was dumped";
}
inline constexpr std::string_view kConnectionReadOnlyOpen =
    "this connection is read-only, and the open transaction was begun read-write: roll it back first";
inline constexpr std::string_view kResultNotEditable = qv::driver::msg::kResultNotEditable;
inline constexpr std::string_view kRelationResultNoLonger = "the relation of this result no longer exists";
inline constexpr std::string_view kCatalogueAnsweredColumnNumber =
    "the catalogue answered a column number that does not read";
inline constexpr std::string_view kCatalogueAnsweredRelationNumber =
    "the catalogue answered a relation number that does not read";
inline constexpr std::string_view kEncryptionCannotSetUp = qv::driver::msg::kNoEncryption;
inline constexpr std::string_view kConnectRequestCarriesNo = "a connect request carries no connection";
inline constexpr std::string_view kConnectionNeedsHost = "this connection needs a host";
inline constexpr std::string_view kApplicationDoesNotExchange =
    "this application does not exchange copy data with the server; copy from stdin and copy to stdout are "
    "refused";
inline constexpr std::string_view kDriverReadsNodeRows = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kQueryReturnedUnexpectedNumber = "query returned an unexpected number of rows";
inline constexpr std::string_view kWhatCameBackWas = qv::driver::msg::kNotAPlan;
inline constexpr std::string_view kServerAnsweredNoPlan = qv::driver::msg::kNoPlan;
inline constexpr std::string_view kTransactionDetectorAnsweredNo = "the transaction detector answered no rows";
inline constexpr std::string_view kTransactionDetectorAnsweredNeither =
    "the transaction detector answered neither t nor f";
inline constexpr std::string_view kWindowOwnConnectionsClosing = qv::driver::msg::kOwnConnection;
inline constexpr std::string_view kLoadNeedsTablePath = qv::driver::msg::kLoadDepth;
inline constexpr std::string_view kServerRefusedBatchStarting = qv::driver::msg::kBatchRefused;
inline constexpr std::string_view kServerWentAway = "the server went away: ";
inline constexpr std::string_view kAuthenticationFailedWrongPassword =
    "authentication failed: wrong password, or no such user (";
inline constexpr std::string_view kNoSuchDatabase = "no such database (";
inline constexpr std::string_view kServerRefusedConnection = "the server refused the connection (";
inline constexpr std::string_view kHostNameDidNot = "the host name did not resolve";
inline constexpr std::string_view kNothingListeningHostPort = "nothing is listening on that host and port";
inline constexpr std::string_view kHostDidNotAnswer = "the host did not answer before the connect timeout";

// A failed connect as libpq words it, and why a cancel request written here
// inside TLS did not get through, in libpq's words for the same steps.
inline constexpr std::string_view kErrorConnectingToServer = "error connecting to server: ";
inline constexpr std::string_view kConnectTimeoutElapsed = "the connect timeout elapsed";
inline constexpr std::string_view kSslError = "SSL error: ";
inline constexpr std::string_view kSslEofDetected = "SSL SYSCALL error: EOF detected";
inline constexpr std::string_view kCouldNotSendTlsRequest = "could not send SSL negotiation packet: ";
inline constexpr std::string_view kCouldNotReceive = "could not receive data from server: ";
inline constexpr std::string_view kServerClosedUnexpectedly = "server closed the connection unexpectedly";
inline constexpr std::string_view kServerDoesNotSupportSsl = "server does not support SSL, but SSL was required";
inline constexpr std::string_view kInvalidSslResponse = "received invalid response to SSL negotiation: ";
inline constexpr std::string_view kTlsStateNotMade = "could not create SSL context";

// Log events: targets, messages and the fields they carry.
inline constexpr std::string_view kLogTarget = "quorvantel_driver_postgres";
inline constexpr std::string_view kLogTargetExecute = "quorvantel_driver_postgres::execute";
inline constexpr std::string_view kFlavourProbed = "postgres flavour probed";
inline constexpr std::string_view kNoReadOnlyDefault =
    "this server keeps no read-only default; statements are classified only";
inline constexpr std::string_view kCancelNoChannel = "cancel request could not open a channel to the server";
inline constexpr std::string_view kCancelNotDelivered = "cancel request did not reach the server";
inline constexpr std::string_view kCancelFateUnknown =
    "cancel request was sent, but its channel broke before the server said it had it";
inline constexpr std::string_view kCancelMayStillArrive =
    "the cancel sent for a statement you stopped may still reach the server, where it would stop the next "
    "statement: this connection was given up, so open it again";
inline constexpr std::string_view kCancelKeyUnreadable = "the cancel key is not readable";
inline constexpr std::string_view kCancelWriteFailed = "the write failed";
inline constexpr std::string_view kCancelTaskUnfinished = "the cancel task did not finish";
inline constexpr std::string_view kConnectionTimedOut = "connection timed out";

// Why a structure change could not be written as a statement.
inline constexpr std::string_view kNeedsName = "this needs a name";
inline constexpr std::string_view kZeroByteInStatement = "a zero byte cannot go into a statement";
inline std::string name_too_long(std::size_t limit) {
  return "a name is limited to " + std::to_string(limit) +
         " bytes on this server, and it counts bytes rather than letters";
}
inline constexpr std::string_view kNeedsWholeNumber = "this needs a whole number";
inline constexpr std::string_view kChooseColumn = "choose a column first";
inline constexpr std::string_view kSayWhichValue = "say which value it goes beside";
inline constexpr std::string_view kNotAPrivilege = "a privilege is written in letters and blanks only";
inline constexpr std::string_view kNotAPartitionAddress =
    "a partition is named as the tree shows it: one or two quoted names joined by a dot";

}  // namespace qv::driver::postgres
