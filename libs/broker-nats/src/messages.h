// Every sentence the NATS back end says to a person, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::brokers::nats::text {

inline constexpr std::string_view kNoJumpHost =
    "this build's NATS client dials its own address list and cannot send a connection through a jump host";
inline constexpr std::string_view kNoAddress = "this connection has no server address";
inline constexpr std::string_view kConnectDeadline = "the server did not answer within the time allowed for connecting";
inline constexpr std::string_view kCredentialsRefused = "this server refused these credentials";

inline constexpr std::string_view kGetRefused =
    "a NATS message is read where it lies and there is nothing to take it off: core keeps nothing, and a stream "
    "keeps what you have read. Use tail";
inline constexpr std::string_view kTreeIsTwoLevels =
    "a NATS tree is streams and the subjects they capture: a subject has nothing under it";
inline constexpr std::string_view kNoJetStreamTree =
    "this server has no JetStream, and core NATS has nothing to list: a subject exists while somebody is "
    "publishing to it and not before";

inline constexpr std::string_view kSubjectIsOneName =
    "a NATS subject is one name: it has no partitions, and the stream that holds it is found rather than typed";
inline constexpr std::string_view kEmptySubject = "a subject with no name addresses nothing";
inline constexpr std::string_view kSpaceInSubject =
    "a NATS subject cannot contain a space: the protocol's own subscribe line puts a queue group after one";
inline constexpr std::string_view kGapInSubject =
    "a NATS subject is dot-separated names, and this one has a gap where a name should be";
inline constexpr std::string_view kNothingToReplay =
    "no stream on this server holds that subject, and core NATS keeps nothing: there is no message from before "
    "you attached for a position to name";

inline std::string outside_stream(std::uint64_t low, std::uint64_t high) {
  return "this stream holds sequences " + std::to_string(low) + " to " + std::to_string(high) +
         " and the one asked for is outside them";
}

// The client's words for a failure's kind.
inline constexpr std::string_view kParseServers = "failed to parse server or server list";
inline constexpr std::string_view kTimedOut = "timed out";
inline constexpr std::string_view kTlsError = "TLS error";
inline constexpr std::string_view kIoError = "IO error";
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kReconnects = "reached maximum number of reconnects";

inline std::string jetstream_error(std::string_view description, long code, long error_code) {
  return "JetStream error: " + std::string(description.empty() ? "unknown" : description) + " (code " +
         std::to_string(code) + ", error code " + std::to_string(error_code) + ")";
}

// A feed's consumer fell behind the stream and could not be made again.
inline constexpr std::string_view kConsumerLost = "the feed's consumer was lost and could not be made again";

// TLS failures, worded as the TLS trust words them.
inline constexpr std::string_view kCertificateRefused = "the server's certificate was refused: ";
inline constexpr std::string_view kNoHandshake = "the server did not complete a TLS handshake: ";

}  // namespace qv::brokers::nats::text
