// Every sentence the SAP HANA driver says to a person.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::hana::msg {

inline constexpr std::string_view kThroughJumpHost = qv::driver::msg::kOwnSocketNoTunnel;
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kNoReturnValue = "the server answered the statement with no return value at all";
inline constexpr std::string_view kSeveralReturnValues =
    "the server answered the statement with more than one return value (for instance two result sets), which "
    "this driver cannot show as one result";
inline constexpr std::string_view kNotAResultSet = "the server answered the statement with something other than rows";
inline constexpr std::string_view kClobRefused = "<the server would not hand over this CLOB: {}>";
inline constexpr std::string_view kNclobRefused = "<the server would not hand over this NCLOB: {}>";
inline constexpr std::string_view kBlobRefused = "<the server would not hand over this BLOB: {}>";
inline constexpr std::string_view kNoReader = "<a value this build has no reader for>";
inline constexpr std::string_view kLoadDepth = "a load needs a table, and that path is {} levels deep";
inline constexpr std::string_view kBatchRefused = "the server refused the batch starting at row {}: {}";
inline constexpr std::string_view kOwnConnection = qv::driver::msg::kOwnConnection;
inline constexpr std::string_view kNotACommand =
    "the server answered the command with rows or counts where it should have answered plain success";
inline constexpr std::string_view kUsagesNeedRelation = qv::driver::msg::kUsagesOfRelation;
inline constexpr std::string_view kSnapshotNeedsSchema = "a snapshot is taken of one schema, and this path names none";
inline constexpr std::string_view kDiagramNeedsSchema = qv::driver::msg::kDiagramPathOfSchema;
inline constexpr std::string_view kDumpDepth =
    "a dump is of a schema or of one object in it, and that path is {} levels deep";
inline constexpr std::string_view kNoDefinition =
    "the server gave no definition for that object, so there is nothing to recreate it from";
inline constexpr std::string_view kNoPlan = "the server planned that statement and wrote no plan for it";
inline constexpr std::string_view kTransactionOpen =
    "a transaction is open on this connection: commit or roll it back before writing these rows";

// What the wire reader says of a message it cannot read.
inline constexpr std::string_view kValueLengthIndicator = "a value's length indicator is ";
inline constexpr std::string_view kValueSays = "a value says it is ";
inline constexpr std::string_view kColumnTypeBLOCATORCannot =
    "a column of type BLOCATOR cannot be read in a row by this client";
inline constexpr std::string_view kColumnTypeCode = "a column of type code ";
inline constexpr std::string_view kParametersEndInsideValue = "the parameters end inside a value";
inline constexpr std::string_view kParameterType = "a parameter is of type ";
inline constexpr std::string_view kTextParameterNotCESU = "a text parameter is not CESU-8";
inline constexpr std::string_view kMessageHolds = "the message holds ";
inline constexpr std::string_view kSegmentKind = "the segment is of kind ";
inline constexpr std::string_view kMessageEndsInsideSegment = "the message ends inside its segment header";
inline constexpr std::string_view kSegmentSays = "the segment says it is ";
inline constexpr std::string_view kSegmentAnnouncesNegativeNumber = "the segment announces a negative number of parts";
inline constexpr std::string_view kMessageEndsInsidePart = "the message ends inside a part header";
inline constexpr std::string_view kPartAnnouncesNegativeNumber = "a part announces a negative number of arguments";
inline constexpr std::string_view kPartSays = "a part says it is ";
inline constexpr std::string_view kMessageShorterThanHeader = "the message is shorter than its header";
inline constexpr std::string_view kMessageHeaderAnnounces = "the message header announces ";
inline constexpr std::string_view kAuthenticationFieldsHaveNo = "the authentication fields have no readable count";
inline constexpr std::string_view kAuthenticationFieldRunsPast = "an authentication field runs past its part";
inline constexpr std::string_view kClientProofDoesNot =
    "the client proof does not hold exactly one proof with a big-endian count";
inline constexpr std::string_view kClientProofRunsPast = "the client proof runs past its field";
inline constexpr std::string_view kOptionTextHasNegative = "an option's text has a negative length";
inline constexpr std::string_view kOptionType = "an option is of type ";
inline constexpr std::string_view kOptionRunsPastPart = "an option runs past its part";
inline constexpr std::string_view kTextRunsPastPart = "a text runs past its part";
inline constexpr std::string_view kLengthIndicator = "a length indicator of ";
inline constexpr std::string_view kErrorServerRunsPast = "an error of the server runs past its part";
inline constexpr std::string_view kFieldNamePointsPast = "a field's name points past the names";
inline constexpr std::string_view kFieldNameRunsPast = "a field's name runs past the names";
inline constexpr std::string_view kResultMetadataAnnouncesMore =
    "the result's metadata announces more fields than it holds";
inline constexpr std::string_view kResultMetadataEndsInside = "the result's metadata ends inside a field";
inline constexpr std::string_view kFieldNamePointsOutside = "a field's name points outside the result's metadata";
inline constexpr std::string_view kParameterMetadataAnnouncesMore =
    "the parameter metadata announces more parameters than it holds";
inline constexpr std::string_view kParameterMetadataEndsInside = "the parameter metadata ends inside a parameter";
inline constexpr std::string_view kLOBRequestShort = "the LOB request is short";
inline constexpr std::string_view kLOBPieceRunsPast = "the LOB piece runs past its part";

}  // namespace qv::driver::hana::msg

namespace qv::driver::hana {

// The template with each "{}" replaced by the next argument, in order.
inline std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != args.end()) {
      out += *next++;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

}  // namespace qv::driver::hana

namespace qv::hana::msg {

// The wire client's sentences (qv::hana).
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
inline constexpr char kNoLengthHas[] = ", which no length has";
inline constexpr char kBytesLongRowHolds[] = " bytes long and the row holds ";
inline constexpr char kTypeClientDoesNot[] = " is of a type this client does not know";
inline constexpr char kWhereTextSent[] = " where text was sent";
inline constexpr char kSegmentsInsteadOne[] = " segments instead of one";
inline constexpr char kNoMessageCarries[] = ", which no message carries";
inline constexpr char kBytesLongMessage[] = " bytes long in a message of ";
inline constexpr char kBytesLongMessageHolds[] = " bytes long and the message holds ";
inline constexpr char kBytesAnd[] = " bytes and ";
inline constexpr char kOptionsDoNotCarry[] = ", which options do not carry";
inline constexpr char kWhereTextDue[] = " where a text was due";
inline constexpr char kConnectionServerLost[] = "the connection to the server is lost";
inline constexpr char kConnectionServerWasLost[] = "the connection to the server was lost: ";
inline constexpr char kServerClosedConnection[] = "the server closed the connection: ";
inline constexpr char kServerAnnouncedReply[] = "the server announced a reply of ";
inline constexpr char kBytesMore256MiB[] = " bytes, more than the 256 MiB a reply may hold";
inline constexpr char kServerClosedConnectionMid[] = "the server closed the connection mid-reply: ";
inline constexpr char kServerReplyCouldNot[] = "the server's reply could not be read: ";
inline constexpr char kServerAnsweredErrorDid[] = "the server answered with an error it did not describe";
inline constexpr char kServerAnnounced[] = "the server announced ";
inline constexpr char kRowsIn[] = " rows in ";
inline constexpr char kRowResultCouldNot[] = "a row of the result could not be read: ";
inline constexpr char kServerAnsweredFetchWithout[] = "the server answered a fetch without rows or an end";
inline constexpr char kResultColumnsCouldNot[] = "the result's columns could not be read: ";
inline constexpr char kServerNamedResultSet[] = "the server named a result set it did not describe";
inline constexpr char kAffectedRowCountsRun[] = "the affected-row counts run past their part";
inline constexpr char kOutputParametersCouldNot[] = "the output parameters could not be described: ";
inline constexpr char kOutputParameterCouldNot[] = "an output parameter could not be read: ";
inline constexpr char kServerAnsweredLOBRead[] = "the server answered a LOB read without a piece of it";
inline constexpr char kServerLOBPieceCould[] = "the server's LOB piece could not be read: ";
inline constexpr char kServerSentEmptyPiece[] = "the server sent an empty piece of a LOB that is not at its end";
inline constexpr char kLOBCharactersNotCESU[] = "the LOB's characters are not CESU-8";
inline constexpr char kStatementParametersCouldNot[] = "the statement's parameters could not be read: ";
inline constexpr char kServerPreparedStatementGave[] = "the server prepared the statement and gave it no id";
inline constexpr char kServerClosedConnectionOnce[] = "the server closed the connection at once: ";
inline constexpr char kServerDidNotAnswer[] = "the server did not answer the initialization: ";
inline constexpr char kServerAnsweredLoginWithout[] = "the server answered the login without its challenge";
inline constexpr char kServerLoginChallengeCould[] = "the server's login challenge could not be read";
inline constexpr char kServerAsked[] = "the server asked for ";
inline constexpr char kRoundsPasswordHashingClient[] = " rounds of password hashing, which this client does not do";
inline constexpr char kServerConnectOptionsCould[] = "the server's connect options could not be read: ";
inline constexpr char kServerDidNotSay[] = "the server did not say which connection id it gave";
inline constexpr char kServerDidNotSayWhere[] = "the server did not say where the database ";
inline constexpr char kServerAnswerAboutDatabase[] = "the server's answer about the database could not be read: ";
inline constexpr char kServerNamedNoPort[] = "the server named no port for the database ";
inline constexpr char kTenantPortPointedElsewhere[] = "the tenant's port pointed elsewhere again";
inline constexpr char kServerDidNotComplete[] =
    "the server did not complete the connection within the connect time-out";

}  // namespace qv::hana::msg
