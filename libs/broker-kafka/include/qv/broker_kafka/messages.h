// Every sentence the Kafka back end says to a person, in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::broker_kafka {

inline constexpr std::string_view kTunnelText =
    "this build's Kafka client dials its own bootstrap list and cannot send a connection through a jump host";
inline constexpr std::string_view kUserText =
    "this build reads a Kafka listener that authenticates nobody, and this connection names a user";
inline constexpr std::string_view kDeadlineText = "the broker did not answer within the time allowed for connecting";
inline constexpr std::string_view kCertificateRefusedText = "the server's certificate was refused: ";
inline constexpr std::string_view kNoHandshakeText = "the broker did not complete a TLS handshake: ";
inline constexpr std::string_view kGetText =
    "a Kafka record is read where it lies and there is nothing to take it off; tail is how a topic is read";
inline constexpr std::string_view kTreeShapeText =
    "a Kafka tree is topics and their partitions, and a partition has nothing under it";
inline constexpr std::string_view kNoTopicText = "this cluster has no topic of that name";
inline constexpr std::string_view kFeedShapeText =
    "a Kafka feed reads a topic or one of its partitions, so its path is one level or two";
inline constexpr std::string_view kPartitionLevelText =
    "the second level of a Kafka path is a partition number, counted from zero";
inline constexpr std::string_view kOffsetNeedsPartitionText =
    "an offset addresses one partition, so name the partition rather than the topic";
inline constexpr std::string_view kNoPartitionText = "that topic has no partition of that number";

// What follows kNoHandshakeText when the failure is not OpenSSL's.
inline constexpr std::string_view kNoTlsObjectText = "the TLS connection could not be made";
inline constexpr std::string_view kPeerClosedText = "the connection was closed";
// A blocking client call that ended in a fault rather than an answer.
inline constexpr std::string_view kUnexpectedText = "the Kafka client's call failed unexpectedly";
// A driver asked to open without a broker's configuration.
inline constexpr std::string_view kNoConfigText = "no broker was given to open";

inline std::string offset_outside_text(std::int64_t earliest, std::int64_t latest) {
  return "that partition holds offsets " + std::to_string(earliest) + " to " + std::to_string(latest) +
         " and the one asked for is outside them";
}

}  // namespace qv::broker_kafka
