// Every sentence the RabbitMQ back end says to a person, in one place.
#pragma once

#include <string_view>

namespace qv::brokers::rabbit {

inline constexpr std::string_view kJumpHostText =
    "this build's AMQP client opens its own socket and cannot send a connection through a jump host";
inline constexpr std::string_view kTimeoutText = "no address on this connection answered within the timeout";
inline constexpr std::string_view kCertificateRefusedPrefix = "the server's certificate was refused: ";
// The TLS layer's words for a server certificate that failed verification;
// the connect error is found by them.
inline constexpr std::string_view kInvalidPeerCertificate = "invalid peer certificate";

inline constexpr std::string_view kAccessRefusedText = "these credentials may not read that queue on this virtual host";
inline constexpr std::string_view kNoSuchQueueText = "this virtual host has no queue of that name";
inline constexpr std::string_view kRefusedPrefix = "the broker refused this: ";

inline constexpr std::string_view kQueuePathText =
    "an AMQP queue is one name, and the virtual host is on the connection rather than in it";
inline constexpr std::string_view kQueueNameTooLongText =
    "an AMQP queue name is at most 255 bytes, and this one is longer";

inline constexpr std::string_view kSubscribeText =
    "a queue is consumed rather than tailed: reading it takes the messages off. Use get to take one, or get --peek "
    "to look at the next one and put it back";
inline constexpr std::string_view kPeekCountsText =
    "this queue counts every delivery of a message and drops or dead-letters one delivered too often, so a message "
    "looked at and put back would have used one up: it is not peeked. Use get to take one";
inline constexpr std::string_view kPeekAutoDeleteUnknownText =
    "nobody consumes from this queue, and whether the server deletes it as its last consumer goes cannot be asked "
    "without the right to configure it: looking would make a consumer of its own, so it is not peeked. Use get to "
    "take one";
inline constexpr std::string_view kLagText =
    "a queue has a depth rather than a lag: everything in it is still there to be taken, so there is no end for a "
    "reader to be behind";
inline constexpr std::string_view kChildrenText =
    "AMQP has no way to list what a server holds: every verb it has takes a name you already know. Exchanges, "
    "queues and bindings are listed by the management API, which is another port and another login";

// The client's words where it has none of its own for a failure.
inline constexpr std::string_view kPeerVerifyFailedText =
    "invalid peer certificate: the server's certificate could not be verified";
inline constexpr std::string_view kHostnameVerifyFailedText =
    "invalid peer certificate: the server's certificate does not name this host";
inline constexpr std::string_view kNoClientText = "the AMQP client could not make a connection object";
inline constexpr std::string_view kNoSocketText = "the AMQP client could not make a socket";
inline constexpr std::string_view kUnexpectedMethodText = "the server answered with a method that was not asked for";
inline constexpr std::string_view kNoReplyText = "the AMQP client answered nothing";
// A server's close, followed by its reply code, ", message: " and its text.
inline constexpr std::string_view kChannelErrorWords = "server channel error ";
inline constexpr std::string_view kConnectionErrorWords = "server connection error ";

}  // namespace qv::brokers::rabbit
