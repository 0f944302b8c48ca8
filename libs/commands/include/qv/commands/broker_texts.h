// Every sentence the broker commands say to a person, in one place: the
// console's refusals, the opening and feed failures.
#pragma once

#include <string>
#include <string_view>

namespace qv::commands::broker_text {

// The console line.
inline constexpr std::string_view kNoWords = "a broker command is a verb and what it reads";
inline constexpr std::string_view kUnknownVerb = "this console reads with tail and takes with get";
inline constexpr std::string_view kTwoSources = "a source is one word, and this line has two";
inline constexpr std::string_view kUnknownOption =
    "tail takes --partition and --from, and get takes --peek and --count";
inline constexpr std::string_view kNeedsValue = "that option needs a value after it";
inline constexpr std::string_view kBadPartition = "a partition is a number, counted from zero";
inline constexpr std::string_view kBadFrom = "--from takes live, earliest, last:<n> or offset:<n>";
inline constexpr std::string_view kBadCount = "a count is a whole number from 1 to 100";
inline constexpr std::string_view kGivenTwice = "that option is given twice and means two different things";
inline constexpr std::string_view kNoSource = "name the topic, queue or subject to read";
inline constexpr std::string_view kCountNeedsPeek =
    "--count browses and needs --peek; without it a get takes one message and only one";

// Opening a stored broker.
inline std::string no_broker_with_id(std::string_view id) { return "no broker with id " + std::string(id); }
inline std::string needs_missing_client(std::string_view id) {
  return "broker " + std::string(id) + " needs a client this build does not have";
}
inline constexpr std::string_view kNoJumpHost = "no broker client in this build can be sent through a jump host";

// Feeds.
inline constexpr std::string_view kEndedByItself = "this feed ended without anybody asking it to";
inline constexpr std::string_view kFeedChannelPrefix = "feed channel: ";
inline constexpr std::string_view kWindowChannelClosed = "the window's channel is closed";

}  // namespace qv::commands::broker_text
