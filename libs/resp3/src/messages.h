// The client's own sentences (the server's error replies pass unchanged).
// Private to this library.
#pragma once

#include <string>
#include <string_view>

namespace qv::resp3::messages {

inline constexpr std::string_view kLost = "the connection to the server was lost: ";
inline constexpr std::string_view kServerClosed = "the server closed the connection";
inline constexpr std::string_view kClosed = "the connection is closed";
inline constexpr std::string_view kNotOpened = "the connection could not be opened";
inline constexpr std::string_view kUnreachable = "the server cannot be reached: ";
inline constexpr std::string_view kNoTls = "encryption cannot be set up for this host";
inline constexpr std::string_view kPeerRefused = "invalid peer certificate: ";
inline constexpr std::string_view kHandshakeFailed = "the TLS handshake with the server failed: ";
inline constexpr std::string_view kUnreadableReply = "the server's reply cannot be read: ";
inline constexpr std::string_view kConnectTimeout = "the server did not answer within the connect timeout";

inline std::string host_not_found(std::string_view host, std::string_view why) {
  return "the host " + std::string(host) + " cannot be found: " + std::string(why);
}
inline std::string with(std::string_view head, std::string_view tail) { return std::string(head) + std::string(tail); }

// The reader's sentences about replies it could not read.
// Each sentence is a char array, as its literal was, so that it stands
// where the literal stood: passed as it is, or joined with + to what the
// code adds.
inline constexpr char kUnknownTypeByte[] = "unknown type byte";
inline constexpr char kNegativeElementCount[] = "a negative element count";
inline constexpr char kElementCountTooLarge[] = "an element count too large";
inline constexpr char kIntegerDoesNotRead[] = "an integer that does not read";
inline constexpr char kDoubleDoesNotRead[] = "a double that does not read";
inline constexpr char kLengthDoesNotRead[] = "a length that does not read";
inline constexpr char kNegativeLength[] = "a negative length";
inline constexpr char kStringNotEndedCRLF[] = "a string not ended by CRLF";
inline constexpr char kVerbatimStringWithoutFormat[] = "a verbatim string without its format";
inline constexpr char kElementCountDoesNot[] = "an element count that does not read";
inline constexpr char kEarlierReplyCouldNot[] = "an earlier reply could not be read";
inline constexpr char kBytesEndInsideReply[] = "the bytes end inside a reply";
inline constexpr char kBytesFollowReply[] = "bytes follow the reply";

}  // namespace qv::resp3::messages
