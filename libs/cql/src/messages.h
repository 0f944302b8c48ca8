// Every sentence the CQL client says to a person about a result it could
// not read or an error the server answered.
#pragma once

#include <string>
#include <string_view>

namespace qv::cql::msg {

inline constexpr std::string_view kResultWithoutKind = "a result without its kind";
inline std::string result_of_unknown_kind(int kind) { return "a result of unknown kind " + std::to_string(kind); }
inline constexpr std::string_view kKeyspaceSwitchWithoutKeyspace = "a keyspace switch without its keyspace";
inline constexpr std::string_view kBrokenColumnCount = "rows metadata with a broken column count";
inline constexpr std::string_view kBrokenPagingState = "rows metadata with a broken paging state";
inline constexpr std::string_view kRowsWithoutMetadata =
    "rows without column metadata, which were not asked to be left out";
inline constexpr std::string_view kMoreColumnsThanHeld = "rows metadata announcing more columns than it holds";
inline std::string column_unreadable(std::size_t column) {
  return "rows metadata whose column " + std::to_string(column) + " is unreadable";
}
inline constexpr std::string_view kBrokenRowCount = "rows with a broken row count";
inline constexpr std::string_view kMoreCellsThanFrame = "rows announcing more cells than the frame holds";
inline constexpr std::string_view kRowCutShort = "a row cut short";
inline constexpr std::string_view kCellPastFrame = "a cell that runs past its frame";

// The names of the server's error codes.
inline constexpr std::string_view kAnError = "an error";
inline constexpr std::string_view kServerError = "server error";
inline constexpr std::string_view kProtocolError = "protocol error";
inline constexpr std::string_view kBadCredentials = "bad credentials";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kOverloaded = "overloaded";
inline constexpr std::string_view kIsBootstrapping = "is bootstrapping";
inline constexpr std::string_view kTruncateError = "truncate error";
inline constexpr std::string_view kWriteTimeout = "write timeout";
inline constexpr std::string_view kReadTimeout = "read timeout";
inline constexpr std::string_view kReadFailure = "read failure";
inline constexpr std::string_view kFunctionFailure = "function failure";
inline constexpr std::string_view kWriteFailure = "write failure";
inline constexpr std::string_view kSyntaxError = "syntax error";
inline constexpr std::string_view kUnauthorized = "unauthorized";
inline constexpr std::string_view kInvalid = "invalid";
inline constexpr std::string_view kConfigError = "config error";
inline constexpr std::string_view kAlreadyExists = "already exists";
inline constexpr std::string_view kUnprepared = "unprepared";
inline std::string server_answered(std::string_view name, std::string_view code, std::string_view message) {
  return "the server answered " + std::string(name) + " (" + std::string(code) + "): " + std::string(message);
}

// The reader's sentences about values it could not read.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
inline constexpr char kNoReasonGiven[] = "no reason given";
inline constexpr char kCredentials[] = "the credentials";
inline constexpr char kTheQuery[] = "the query";
inline constexpr char kValueNestedTooDeeply[] = "a value nested too deeply";
inline constexpr char kInetValue[] = "an inet value of ";
inline constexpr char kDurationValueNotThree[] = "a duration value that is not three variable-length integers";
inline constexpr char kCollectionBrokenElementCount[] = "a collection with a broken element count";
inline constexpr char kCollectionTypeWithoutElement[] = "a collection type without element types";
inline constexpr char kCollectionWhoseCountExceeds[] = "a collection whose count exceeds its bytes";
inline constexpr char kCollectionElementRunsPast[] = "a collection element that runs past its value";
inline constexpr char kNullElementInsideCollection[] = "a null element inside a collection";
inline constexpr char kCollectionBytesAfterLast[] = "a collection with bytes after its last element";
inline constexpr char kMemberRunsPastValue[] = "a member that runs past its value";
inline constexpr char kValueBytesAfterLast[] = "a value with bytes after its last member";
inline constexpr char kVectorTypeWithoutElement[] = "a vector type without an element type";
inline constexpr char kVectorElementRunsPast[] = "a vector element that runs past its value";
inline constexpr char kVectorShorterDimension[] = "a vector shorter than its dimension";
inline constexpr char kVectorLongerDimension[] = "a vector longer than its dimension";
inline constexpr char kValueUnknownType[] = "a value of an unknown type";

}  // namespace qv::cql::msg
