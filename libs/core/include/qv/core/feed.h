// Broker messages on their way from the program to a window: the chunks a
// feed's channel carries, one message as a window draws it, where it sat on
// the broker and what happened to its body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv/core/describe.h"
#include "qv/core/error.h"
#include "qv/core/ids.h"

namespace qv {

enum class FeedStop : std::uint8_t { Unsubscribed, Closed, Failed, Taken, Peeked, Empty };

enum class SchemaFault : std::uint8_t {
  NoRegistry,
  Unreachable,
  Refused,
  CertificateRefused,
  NoHandshake,
  UnknownId,
  UnsupportedType,
  Undecodable,
};

struct FeedPosition {
  struct Partitioned {
    std::int32_t partition;
    std::uint64_t offset;
    friend bool operator==(const Partitioned&, const Partitioned&) = default;
  };
  struct Sequence {
    std::uint64_t sequence;
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  struct Delivery {
    std::uint64_t tag;
    friend bool operator==(const Delivery&, const Delivery&) = default;
  };
  struct Unpositioned {
    friend bool operator==(const Unpositioned&, const Unpositioned&) = default;
  };
  std::variant<Partitioned, Sequence, Delivery, Unpositioned> value;
  friend bool operator==(const FeedPosition&, const FeedPosition&) = default;
};

struct BodyEncoding {
  struct Plain {
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  struct Decoded {
    std::uint32_t schema_id;
    friend bool operator==(const Decoded&, const Decoded&) = default;
  };
  struct Undecoded {
    std::uint32_t schema_id;
    SchemaFault fault;
    friend bool operator==(const Undecoded&, const Undecoded&) = default;
  };
  std::variant<Plain, Decoded, Undecoded> value;
  friend bool operator==(const BodyEncoding&, const BodyEncoding&) = default;
};

struct FeedHeader {
  std::string name;
  std::string value;
  friend bool operator==(const FeedHeader&, const FeedHeader&) = default;
};

// One message as a window draws it. Its body and header values are the
// person's own data: it has no log rendering, and nothing logs it.
struct FeedMessage {
  FeedPosition position;
  std::optional<std::int64_t> timestamp_ms;
  std::optional<std::string> key;
  std::vector<FeedHeader> headers;
  std::optional<std::string> body;
  std::uint32_t body_bytes = 0;
  bool body_truncated = false;
  BodyEncoding encoding;
  friend bool operator==(const FeedMessage&, const FeedMessage&) = default;
};

struct FeedBatch {
  SubscriptionId subscription_id;
  std::vector<FeedMessage> messages;
  friend bool operator==(const FeedBatch&, const FeedBatch&) = default;
};

struct FeedEnd {
  SubscriptionId subscription_id;
  FeedStop stop = FeedStop::Unsubscribed;
  std::optional<AppError> error;  // with `Failed` alone
  friend bool operator==(const FeedEnd&, const FeedEnd&) = default;
};

struct FeedChunk {
  using Messages = FeedBatch;
  using Ended = FeedEnd;
  std::variant<Messages, Ended> value;
  friend bool operator==(const FeedChunk&, const FeedChunk&) = default;
};

// The most bytes of a body a window is given: a longer plain or undecoded
// body is rendered from its first this many bytes, and a decoded record's
// longer text is cut after the last whole character within them.
inline constexpr std::size_t kFeedBodyCeiling = 65536;

// The schema-registry frame of a body: magic byte 0, then the schema id as
// four bytes big-endian, then the payload. Five bytes or more starting with
// 0 name a schema; anything else is no frame.
struct BodyFrame {
  std::uint32_t schema_id = 0;
  std::string_view payload;
};
std::optional<BodyFrame> body_frame(std::string_view body);

// The body fields of a message whose bytes are drawn as they are (a plain or
// an undecoded body): the text from at most the first kFeedBodyCeiling bytes,
// invalid UTF-8 replaced, the wire size (capped at 4294967295) and whether it
// was cut. A null body (a deletion) stays null, with size 0.
struct BodyText {
  std::optional<std::string> body;
  std::uint32_t body_bytes = 0;
  bool body_truncated = false;
};
BodyText body_as_bytes(std::optional<std::string_view> wire);

// The text of a decoded record, cut after the last whole UTF-8 character
// that ends within the ceiling; whether it was cut.
std::pair<std::string, bool> decoded_text(std::string text);

// The encoding of a body nothing has decoded yet: `plain` without a frame;
// with one, the caller decides between `decoded` and `undecoded`.
BodyEncoding encoding_without_decoding(std::optional<std::string_view> wire, SchemaFault why);

}  // namespace qv

QV_ENUM(qv::FeedStop, "quorvantel_core::feed",
        "Why a feed's channel went quiet. A tail ends with `unsubscribed`, `closed` or `failed`; a get with "
        "`taken`, `peeked` or `empty`.",
        QV_V(Unsubscribed, "The feed was ended because somebody asked."),
        QV_V(Closed, "The whole broker connection was closed."),
        QV_V(Failed, "The feed failed; the end's `error` holds what the broker said."),
        QV_V(Taken, "A get answered and its message is off the queue."),
        QV_V(Peeked, "A get --peek answered and the message was put back; its redelivered flag is now set."),
        QV_V(Empty, "A get found nothing: nothing was taken and nothing was put back."));
QV_ENUM(qv::SchemaFault, "quorvantel_core::feed",
        "Why a body that named a schema is still drawn as bytes, split by what the person can do about it.",
        QV_V(NoRegistry, "The connection has no schema-registry address."),
        QV_V(Unreachable, "The registry could not be asked, or did not answer."),
        QV_V(Refused, "The registry answered and does not accept this login."),
        QV_V(CertificateRefused, "The registry's certificate was refused under this connection's encryption."),
        QV_V(NoHandshake, "The registry and this connection did not complete a TLS handshake."),
        QV_V(UnknownId, "The registry does not hold this id. Final for the id."),
        QV_V(UnsupportedType, "The registry holds this id and it is not an Avro schema. Final for the id."),
        QV_V(Undecodable, "The bytes do not decode against the fetched schema. Final for the id."));
QV_PAYLOAD(qv::FeedPosition::Partitioned, QV_F(partition, "The partition, counted from zero."),
           QV_F(offset, "The offset within the partition, as decimal text.", qv::desc::AsText));
QV_PAYLOAD(qv::FeedPosition::Sequence, QV_F(sequence, "The sequence number in the stream, as decimal text.",
                                            qv::desc::AsText));
QV_PAYLOAD(qv::FeedPosition::Delivery, QV_F(tag, "The delivery tag, as decimal text.", qv::desc::AsText));
QV_TAGGED(qv::FeedPosition, "quorvantel_core::feed",
          "Where a message sat on the broker, in each product's own terms; never flattened into one number.",
          qv::desc::opts().tag("at"),
          QV_ALT(Partitioned, "Kafka: the partition and the offset within it."),
          QV_ALT(Sequence, "NATS JetStream: the message's sequence number in its stream."),
          QV_ALT(Delivery, "RabbitMQ: the delivery tag."),
          QV_ALT(Unpositioned, "Core NATS, which has no positions at all."));
QV_PAYLOAD(qv::BodyEncoding::Decoded, QV_F(schema_id, "The schema id the frame named.", qv::desc::wire("schemaId")));
QV_PAYLOAD(qv::BodyEncoding::Undecoded, QV_F(schema_id, "The schema id the frame named.", qv::desc::wire("schemaId")),
           QV_F(fault, "Why the body was not decoded."));
QV_TAGGED(qv::BodyEncoding, "quorvantel_core::feed",
          "What happened to a body between the broker and the text a window draws.",
          qv::desc::opts().tag("kind"),
          QV_ALT(Plain, "Nothing framed this body: `body` is the bytes as text."),
          QV_ALT(Decoded, "A framed body, decoded: `body` is the record's fields as JSON text."),
          QV_ALT(Undecoded, "A framed body that was not decoded: `body` is still the bytes."));
QV_RECORD(qv::FeedHeader, "quorvantel_core::feed", "One header as it left the broker.",
          QV_F(name, "The header's name."), QV_F(value, "The header's value."));
QV_RECORD(qv::FeedMessage, "quorvantel_core::feed", "One message, as a window draws it.",
          QV_F(position, "Where the message sat on the broker."),
          QV_F(timestamp_ms, "Milliseconds since the Unix epoch as the broker stamped it, in decimal text; null "
                             "where the product stamps none.",
               qv::desc::AsText),
          QV_F(key, "Kafka's record key, NATS's subject, AMQP's routing key; null where there is none."),
          QV_F(headers, "The headers in their order; a name that occurs twice is kept twice."),
          QV_F(body, "The body as text; null is a deletion, not an empty body. Cut at the display ceiling."),
          QV_F(body_bytes, "What the body measured on the wire, before any cut or decoding; 0 for a null body."),
          QV_F(body_truncated, "Whether `body` was cut at the display ceiling of 65,536 bytes."),
          QV_F(encoding, "Whether `body` is the bytes or the fields, and if neither, why."));
QV_RECORD(qv::FeedBatch, "quorvantel_core::feed", "A run of messages under one subscription.",
          QV_F(subscription_id, "Which feed these messages came from."),
          QV_F(messages, "The messages of this run."));
QV_RECORD(qv::FeedEnd, "quorvantel_core::feed", "The last thing a feed's channel carries.",
          QV_F(subscription_id, "The feed that ended."), QV_F(stop, "Why it ended."),
          QV_F(error, "The broker's own words, with `failed` alone; null with every other stop."));
QV_TAGGED(qv::FeedChunk, "quorvantel_core::feed", "What crosses a feed's channel.",
          qv::desc::opts().tag("feed").content("data"),
          QV_ALT(Messages, "A run of messages of one subscription."),
          QV_ALT(Ended, "The feed is over; the last chunk the channel carries."));
