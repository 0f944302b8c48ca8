// The sentences several drivers say alike, written once. Each driver's own
// messages file names the ones it says.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::driver::msg {

// A device on the network reads through a session that its owner did not
// type into: its statements may call the server's own functions and those of
// an installed extension, and none that acts outside the transaction.
inline constexpr std::string_view kDeviceCallsOwnFunction =
    "a device on the network may call only the functions that come with the server or with one of its "
    "extensions, and this statement calls one that this database's own users defined: ";
inline constexpr std::string_view kDeviceCallsOutside =
    "a device on the network may call no function that acts outside its statement's transaction, and this "
    "statement calls one: ";
inline constexpr std::string_view kDeviceReadsForeign =
    "a device on the network reads no table kept by another server or a program (a foreign or federated "
    "table), which is read past this server's read-only transaction, and this statement reads one: ";
inline constexpr std::string_view kDeviceEscapedName =
    "a device on the network writes the names it calls as plain or quoted words, and this statement writes one "
    "with Unicode escapes, which this program does not read";

inline constexpr std::string_view kNodeByPath =
    "this driver reads a node's rows from the statement its catalog names for it, and was asked for one by "
    "path instead; a caller that reached this asked without looking";
inline constexpr std::string_view kClosed = "the connection is closed";
// A commit whose answer the connection lost: what the server said of the
// transaction afterwards, or that nothing could say. A person who reads
// "rolled back" runs the work again, so only the server's word says so.
inline constexpr std::string_view kCommitFateUnknown =
    "the connection was lost before the server answered the commit, so whether the transaction was committed "
    "is not known: look at the data before running its statements again";
inline constexpr std::string_view kCommitLandedConnectionLost =
    "the connection was lost after the commit, and the server says the transaction was committed";
inline constexpr std::string_view kCommitAbortedConnectionLost =
    "the connection was lost during the commit, and the server says the transaction was rolled back: nothing "
    "in it was committed";
inline constexpr std::string_view kCommitWroteNothing =
    "the connection was lost during the commit of a transaction that had written nothing, so nothing in it "
    "needs running again";
inline constexpr std::string_view kNothingToDump = "there is no table here to dump";
inline constexpr std::string_view kNoTableOfThatName = "there is no table of that name here";
inline constexpr std::string_view kDiagramOfSchema = "a diagram is drawn of a schema";
inline constexpr std::string_view kLoadDepth = "a load needs a table, and that path is ";
inline constexpr std::string_view kUsagesOfRelation = "usages are asked of a relation, and this path names none";
inline constexpr std::string_view kSnapshotOfSchema = "a snapshot is taken of a schema";
inline constexpr std::string_view kNoTreeLevel = "no tree level at depth ";
inline constexpr std::string_view kOwnConnection =
    "this is one of this window's own connections, and closing it from here would drop the window rather "
    "than disconnect it";
inline constexpr std::string_view kNotAPlan = "what came back was not a plan this build reads";
inline constexpr std::string_view kBatchOfSchema = "a batch is asked of a schema";
inline constexpr std::string_view kDumpPath = "a dump needs a table or a database, and that is neither";
inline constexpr std::string_view kNoCreate = "that object has no create statement of its own to dump";
inline constexpr std::string_view kNoPlan = "the server answered no plan for this statement";
inline constexpr std::string_view kBatchRefused = "the server refused the batch starting at row ";
// A load's text bound for a timestamp without a zone, which the server
// reads as a wall clock but cannot place in UTC, where such a column keeps
// a zoned text's clock.
inline std::string unplaced_moment(std::uint64_t row, std::string_view column, std::string_view why) {
  return "row " + std::to_string(row) + ": `" + std::string(column) +
         "` holds a moment with a zone, which this column keeps as its clock in UTC, and the database cannot place "
         "it there (" +
         std::string(why) + "); nothing was written";
}
inline constexpr std::string_view kSaidNothing = "the server refused the statement and said nothing about why";
inline constexpr std::string_view kWorkerFailed = "the statement worker failed";
inline constexpr std::string_view kNoRows = "Query returned no rows";
inline constexpr std::string_view kNulInPath = "a database path cannot hold a NUL character";
inline constexpr std::string_view kDiagramPathOfSchema =
    "a diagram is drawn of a schema, and that path names something else";
inline constexpr std::string_view kFileNoTunnel =
    "a file database is opened on this machine and has nothing to tunnel to";
inline constexpr std::string_view kNoEncryption = "encryption cannot be set up: ";
inline constexpr std::string_view kProbeBrokeOff = "something answered on that address and stopped mid-sentence: ";
inline constexpr std::string_view kNoColumns = "that object has no column a dump could write";
inline constexpr std::string_view kDatabaseRefusedBatch = "the database refused the batch starting at row ";
inline constexpr std::string_view kPlanNoNode = "the plan document held no node";
inline constexpr std::string_view kPlanNotJson = "the plan was not JSON: ";
inline constexpr std::string_view kServerDescribedNoTable = "the server described no table called ";
inline constexpr std::string_view kConnectTimeout = "the server did not answer within the connect timeout";
inline constexpr std::string_view kReaderStopped = "the statement reader stopped before it answered";
inline constexpr std::string_view kPasswordInClear =
    "this connection sends a password and its address is not encrypted; turn encryption on or use https://";
inline constexpr std::string_view kOwnSocketNoTunnel =
    "this driver opens its own socket and cannot be given a tunnelled stream";
inline constexpr std::string_view kResultNotEditable = "this result is not editable";

// "<address> is not <what> this server would know": the answer to a session
// address that names none of the server's, `what` with its article ("a
// session", "a backend", "an operation").
inline std::string not_known_here(std::string_view address, std::string_view what) {
  std::string s(address);
  s += " is not ";
  s += what;
  s += " this server would know";
  return s;
}

}  // namespace qv::driver::msg

// The refusal rule's parts (see refusal.h), in the driver's namespace so
// every caller names them as before.
namespace qv::driver {

// The reason every driver passes.
inline constexpr std::string_view kAbsentFromDuties = "it is absent from the driver's duties";

// The fixed parts of refusal_text's sentence.
namespace refusal_parts {
inline constexpr std::string_view kThisBuilds = "this build's ";
inline constexpr std::string_view kDriverDoesNotAnswer = " driver does not answer ";
inline constexpr std::string_view kAskedWithoutLooking = "and a caller that reached this asked without looking";
inline constexpr std::string_view kFlightDoesNotAnswer = "Arrow Flight SQL does not answer ";
inline constexpr std::string_view kOdbcDoesNotAnswer = "ODBC does not answer ";
inline constexpr std::string_view kOdbcAdapterLimit =
    ": this is a limit of the adapter rather than of the database behind it, and a native driver "
    "would do better where this build has one; ";
}  // namespace refusal_parts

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

// What each kind calls the thing a session address names, with its article
// (msg::not_known_here).
namespace session_noun {
inline constexpr std::string_view kSession = "a session";
inline constexpr std::string_view kBackend = "a backend";
inline constexpr std::string_view kThread = "a thread";
inline constexpr std::string_view kOperation = "an operation";
inline constexpr std::string_view kConnection = "a connection";
}  // namespace session_noun

// The reason the rows without a driver pass when asked to open a connection.
inline constexpr std::string_view kNotInThisBuild = "this build carries no driver for this kind";

// The shared body of create_file for every kind that keeps no file.
inline constexpr std::string_view kNotAFileKind =
    "this kind of database is not kept in a file this application can create";

// The shared wording of an operation on a closed connection.
inline constexpr std::string_view kConnectionClosed = "this connection is closed";
}  // namespace qv::driver
