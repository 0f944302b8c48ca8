#include "qv/brokers/message.h"

namespace qv::brokers {

FeedPosition to_feed_position(const MessagePosition& position) {
  return std::visit(
      [](const auto& p) -> FeedPosition {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, MessagePosition::Partitioned>)
          return FeedPosition{FeedPosition::Partitioned{p.partition, p.offset}};
        else if constexpr (std::is_same_v<P, MessagePosition::Sequence>)
          return FeedPosition{FeedPosition::Sequence{p.sequence}};
        else if constexpr (std::is_same_v<P, MessagePosition::Delivery>)
          return FeedPosition{FeedPosition::Delivery{p.tag}};
        else return FeedPosition{FeedPosition::Unpositioned{}};
      },
      position.value);
}

}  // namespace qv::brokers
