// The reading loop of one Kafka feed: its own client handle, every
// partition it reads started on one queue, and a thread of its own that
// turns records into messages and hands them into the feed, waiting while
// the feed is full. A reader that finds the feed empty takes the ready
// records itself, on its own thread, while the loop's thread stands aside.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client.h"
#include "qv/brokers/feed.h"
#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::broker_kafka {

// One partition a feed reads: where it starts and its lag counter, shared
// with the feed's record in the connection.
struct PartitionStart {
  std::int32_t partition = 0;
  std::int64_t start = 0;
  std::shared_ptr<std::atomic<std::int64_t>> lag;
};

// How many records a feed's handle holds fetched and not yet in the feed:
// those waiting in the client's queue and those the loop has taken from it.
// Readable from any thread while the loop runs (0 once it has ended), so
// that the tests can watch the prefetch bound.
struct HeldRecords {
  std::function<std::size_t()> count;
};

// Builds the feed's handle, starts every partition on its queue and runs the
// loop on a thread named for the feed. Answers the client's words when the
// handle cannot be made or a partition cannot be started. `held`, when
// given, is filled in before the loop starts.
Result<brokers::FeedThread, AppError> start_feed_loop(const ClientSettings& settings, const std::string& topic,
                                                      std::vector<PartitionStart> starts, brokers::FeedSender sender,
                                                      HeldRecords* held = nullptr);

}  // namespace qv::broker_kafka
