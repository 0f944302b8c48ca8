// Every sentence the Snowflake driver says to a person, in one place. Public
// because the tests compare what the driver answers with them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qv/driver/http/messages.h"
#include "qv/driver/messages.h"

namespace qv::driver::snowflake {

inline constexpr std::string_view kNodeByPath = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kInParts =
    "the service sent this result in parts, which this build does not fetch -- narrow the statement with a `where` "
    "or a `limit` and it will answer inline";
inline constexpr std::string_view kThroughJumpHost = http_service::kThroughJumpHost;
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNoHost = http_service::kNoHost;
inline constexpr std::string_view kNoAddress = "that host does not make an address: ";
inline constexpr std::string_view kHttpWhileEncrypting = http_service::kHttpWhileEncrypting;
inline constexpr std::string_view kLoginBrokeOff = "the service answered and stopped mid-sentence: ";
inline constexpr std::string_view kNotSnowflake =
    "something answered on that address and it was not a Snowflake: status ";
inline constexpr std::string_view kNoToken = "the service accepted the credentials and handed back no session token";
inline constexpr std::string_view kRefusedConnection = "the service refused the connection with status ";
inline constexpr std::string_view kBadHeaderValue =
    "the session token holds a character that an HTTP header cannot carry";
inline constexpr std::string_view kResultBrokeOff = "the service stopped answering mid-result: ";
inline constexpr std::string_view kUnreadable = "the service answered something this application could not read: ";
inline constexpr std::string_view kSaidNothing = qv::driver::msg::kSaidNothing;
inline constexpr std::string_view kNoResultAddress =
    "the service said the statement is still running and gave no address of its own to ask for the result";
inline constexpr std::string_view kNotBase64 = "the result was not base64: ";
inline constexpr std::string_view kNotArrow = "the result was not an Arrow stream: ";
inline constexpr std::string_view kBadBatch = "a batch could not be read: ";
inline constexpr std::string_view kNoDisplay = "<a column this build has no display for>";
inline constexpr std::string_view kSnapshotPath =
    "a snapshot is taken of one schema, and this path does not name a database and a schema";

// What is wrong with a rowset's base64 text.
inline std::string base64_length(std::size_t size) {
  return "the text is " + std::to_string(size) + " characters, not a multiple of 4";
}
inline std::string base64_padding_inside(std::size_t offset) {
  return "padding in the middle at offset " + std::to_string(offset);
}
inline std::string base64_outside_alphabet(std::size_t offset) {
  return "a character outside the alphabet at offset " + std::to_string(offset);
}
inline constexpr std::string_view kBase64NotCanonical = "padding that is not canonical";

}  // namespace qv::driver::snowflake
