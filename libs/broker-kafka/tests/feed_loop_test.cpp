#include "../src/feed_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qv/broker_kafka/testing/mock_cluster.h"
#include "qv/brokers/feed.h"

namespace qv::broker_kafka {
namespace {

using testing::MockCluster;
using testing::MockRecord;

constexpr std::size_t kBody = 100;

std::string body_of(int i) {
  std::string b = std::to_string(i);
  b.resize(kBody, '.');
  return b;
}

// A reader that stops holds its feed full, and the handle behind it stops
// fetching at its prefetch bound: the bound and the one fetch that may land
// on top of it, never the topic. When the reader goes on, every record
// comes, in order.
TEST(KafkaFeedLoop, AStoppedReadersHandleHoldsNoMoreThanItsBound) {
  MockCluster cluster;
  // 10 MB of bodies, far past the bound, over as many partitions as the
  // mock brokers need to keep them whole.
  constexpr int kParts = 4;
  constexpr int kCount = 100000;
  ASSERT_EQ(cluster.create_topic("held", kParts), "");
  std::vector<MockRecord> records;
  for (int i = 0; i < kCount; ++i) records.push_back({i % kParts, std::nullopt, body_of(i / kParts), {}, std::nullopt});
  ASSERT_EQ(cluster.produce("held", records), "");

  ClientSettings settings;
  settings.bootstrap = {cluster.bootstraps()};
  settings.client_id = "feed-loop-test";
  auto pair = brokers::make_feed();
  HeldRecords held;
  std::vector<PartitionStart> starts;
  for (int p = 0; p < kParts; ++p)
    starts.push_back(PartitionStart{p, 0, std::make_shared<std::atomic<std::int64_t>>(0)});
  auto loop = start_feed_loop(settings, "held", std::move(starts), pair.sender, &held);
  ASSERT_TRUE(loop);
  pair.sender = {};

  // The reader takes nothing until the feed is full.
  while (pair.feed.queued_items() < brokers::kFeedCapacity) {
    if (loop->finished()) {
      auto first = pair.feed.try_next();
      ASSERT_TRUE(first && *first) << (first ? display_app_error(first->error()) : std::string("nothing"));
      FAIL() << "the loop ended";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Then the handle is watched across more than one of the client's own
  // looks at a resting partition (about a second apart): what it holds must
  // stay within the bound at every look of ours, however long it is given.
  const std::size_t most = 2 * kPrefetchBytes / kBody;
  std::size_t peak = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < until) {
    peak = std::max(peak, held.count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak, most);
  EXPECT_EQ(pair.feed.queued_items(), brokers::kFeedCapacity);

  std::vector<int> next(kParts, 0);
  for (int i = 0; i < kCount; ++i) {
    auto item = pair.feed.next_blocking();
    ASSERT_TRUE(item && *item) << "at record " << i;
    const auto& at = std::get<brokers::MessagePosition::Partitioned>((**item).position.value);
    ASSERT_EQ((**item).body, body_of(next[at.partition]++));
  }
}

// The records come through two hands: the reader takes them from the
// client itself while it keeps up, and the loop's thread fills the feed
// whenever the reader stops. Across every change of hands each partition's
// records come once each, in order.
TEST(KafkaFeedLoop, RecordsKeepTheirOrderAsTheReaderAndTheLoopTakeTurns) {
  MockCluster cluster;
  constexpr int kParts = 4;
  constexpr int kCount = 20000;
  ASSERT_EQ(cluster.create_topic("turns", kParts), "");
  std::vector<MockRecord> records;
  for (int i = 0; i < kCount; ++i) records.push_back({i % kParts, std::nullopt, body_of(i / kParts), {}, std::nullopt});
  ASSERT_EQ(cluster.produce("turns", records), "");

  ClientSettings settings;
  settings.bootstrap = {cluster.bootstraps()};
  settings.client_id = "feed-loop-test";
  auto pair = brokers::make_feed();
  std::vector<PartitionStart> starts;
  for (int p = 0; p < kParts; ++p)
    starts.push_back(PartitionStart{p, 0, std::make_shared<std::atomic<std::int64_t>>(0)});
  auto loop = start_feed_loop(settings, "turns", std::move(starts), pair.sender);
  ASSERT_TRUE(loop);
  pair.sender = {};

  std::vector<int> next(kParts, 0);
  for (int i = 0; i < kCount; ++i) {
    // Every 3,000 records the reader stops until the loop has filled the
    // feed, then goes on at its own pace.
    if (i % 3000 == 0)
      while (pair.feed.queued_items() < brokers::kFeedCapacity) {
        ASSERT_FALSE(loop->finished());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    auto item = pair.feed.next_blocking();
    ASSERT_TRUE(item && *item) << "at record " << i;
    const auto& at = std::get<brokers::MessagePosition::Partitioned>((**item).position.value);
    ASSERT_EQ((**item).body, body_of(next[at.partition]++)) << "at record " << i;
  }
  EXPECT_EQ(next, std::vector<int>(kParts, kCount / kParts));
  EXPECT_EQ(pair.feed.try_next(), std::nullopt);
}

}  // namespace
}  // namespace qv::broker_kafka
