// Where in a stream a JetStream feed starts, from the feed's start and the
// stream's first and last sequences.
#pragma once

#include <cstdint>

#include "qv/brokers/feed.h"
#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::brokers::nats {

struct StartPoint {
  enum class Policy { New, All, ByStartSequence } policy = Policy::New;
  std::uint64_t sequence = 0;  // ByStartSequence only
  friend bool operator==(const StartPoint&, const StartPoint&) = default;
};

// The sequence the next message will get is last + 1, so Offset last + 1 and
// Last 0 both wait for the next message. An Offset outside
// [max(first, 1), last + 1] is refused, naming both bounds.
Result<StartPoint, AppError> resolve_start(const FeedStart& from, std::uint64_t first, std::uint64_t last);

}  // namespace qv::brokers::nats
