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

}  // namespace qv::cql::msg
