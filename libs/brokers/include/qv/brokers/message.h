// A message as a broker back end hands it over, before anything renders it
// for a window: where it sat, when the broker stamped it, its key, headers
// and body. Its body and every header value are the person's own data, so
// it has no printed or debug form and nothing logs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/feed.h"

namespace qv::brokers {

// Where a message sat, in each product's own terms; mirrored on the wire by
// FeedPosition.
struct MessagePosition {
  struct Partitioned {  // Kafka
    std::int32_t partition = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const Partitioned&, const Partitioned&) = default;
  };
  struct Sequence {  // JetStream: the stream sequence
    std::uint64_t sequence = 0;
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  struct Delivery {  // RabbitMQ: the delivery tag
    std::uint64_t tag = 0;
    friend bool operator==(const Delivery&, const Delivery&) = default;
  };
  struct Unpositioned {  // core NATS keeps no positions
    friend bool operator==(const Unpositioned&, const Unpositioned&) = default;
  };
  std::variant<Partitioned, Sequence, Delivery, Unpositioned> value = Unpositioned{};
  friend bool operator==(const MessagePosition&, const MessagePosition&) = default;
};

FeedPosition to_feed_position(const MessagePosition& position);

struct BrokerMessage {
  // Milliseconds since the Unix epoch as the broker stamped it; never taken
  // from this machine's clock. None where the product stamps nothing.
  std::optional<std::int64_t> timestamp_ms;
  // Kafka's record key, NATS's subject, AMQP's routing key.
  std::optional<std::string> key;
  // In the order they came; a name may occur more than once.
  std::vector<std::pair<std::string, std::string>> headers;
  // None is a deletion (a compacted topic's tombstone); zero bytes are a
  // value somebody wrote.
  std::optional<std::string> body;
  MessagePosition position;
  friend bool operator==(const BrokerMessage&, const BrokerMessage&) = default;
};

}  // namespace qv::brokers
