// Every sentence this driver shows a person, in one place.
#pragma once

#include <string_view>

#include "qv/driver/messages.h"

namespace qv::driver::flightsql::msg {

inline constexpr std::string_view kTunnel =
    "this driver builds an HTTP/2 channel from a URI and cannot be given a tunnelled stream";
inline constexpr std::string_view kPlaintextAgainstTls =
    "the host says plaintext and this connection is set to encrypt; take one of them away";
inline constexpr std::string_view kPasswordInClear = qv::driver::msg::kPasswordInClear;
inline constexpr std::string_view kNotAnAddress = "that host and port do not make an address: ";
inline constexpr std::string_view kNoEncryption = qv::driver::msg::kNoEncryption;
inline constexpr std::string_view kNothingAnswered = "nothing answered on that address: ";
inline constexpr std::string_view kNoAnswerInTime = "no answer within the connect time-out";
inline constexpr std::string_view kInvalidDnsName = "invalid dns name";
inline constexpr std::string_view kNotBearer =
    "the server's handshake answered an authorization that is not a Bearer token";
inline constexpr std::string_view kTwoHandshakeReplies = "the server answered the handshake more than once";
inline constexpr std::string_view kClosed = qv::driver::msg::kClosed;
inline constexpr std::string_view kNodeSource = qv::driver::msg::kNodeByPath;
inline constexpr std::string_view kNoTicket =
    "the server answered an endpoint with no ticket, which this build cannot follow";
inline constexpr std::string_view kCannotDisplay = "a column this build cannot display: ";
inline constexpr std::string_view kNoOpenTransaction = "there is no open transaction to ";
inline constexpr std::string_view kBeginNoResult = "the server answered BeginTransaction without a result";
inline constexpr std::string_view kBeginWrongType =
    "the server answered BeginTransaction with a message of another kind: ";
inline constexpr std::string_view kBeginNotAny = "the BeginTransaction result is not a protobuf Any";
inline constexpr std::string_view kBeginUndecodable = "the ActionBeginTransactionResult does not decode";
inline constexpr std::string_view kNoTableSchemas = "the server was asked for table schemas and answered without them";
inline constexpr std::string_view kNoOwnSchema = "that table came back without a schema of its own";
inline constexpr std::string_view kSchemaUndecodable = "that table's schema would not decode: ";
inline constexpr std::string_view kBadStream = "the server's batches would not decode: ";
inline constexpr std::string_view kCaUnreadable = "the CA file's revocation lists cannot be read: ";
inline constexpr std::string_view kTaskLost = "the Flight SQL call did not finish: ";
inline constexpr std::string_view kWorkerFailed = qv::driver::msg::kWorkerFailed;

}  // namespace qv::driver::flightsql::msg
