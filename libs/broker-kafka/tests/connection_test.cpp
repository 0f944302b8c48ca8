#include <sys/socket.h>
#include <unistd.h>

#include "kafka_fixture.h"
#include "qv/broker_kafka/messages.h"
#include "qv/brokers/messages.h"
#include "qv/testing/test_support.h"

namespace qv::broker_kafka {
namespace {

using testing::MockCluster;
using testing::MockRecord;
using FS = brokers::FeedStart;

TEST_F(KafkaTest, RefusalsComeBeforeAnyNetworkInOrder) {
  auto config = std::make_shared<BrokerConfig>();
  config->username = "bob";
  brokers::BrokerConnectParams params;
  params.config = config;
  // A jump host first, whatever else the broker names.
  auto tunnelled = qvtest::run_on(runtime, driver->connect_broker(params, brokers::Transport{}));
  ASSERT_FALSE(tunnelled);
  ASSERT_TRUE(std::holds_alternative<AppError::Tunnel>(tunnelled.error().value));
  EXPECT_EQ(message_of(tunnelled.error()), kTunnelText);
  // Then the user name, with nothing listening anywhere.
  config->endpoints = {{"127.0.0.1", 1}};
  auto named = qvtest::run_on(runtime, driver->connect_broker(params, std::nullopt));
  ASSERT_FALSE(named);
  EXPECT_EQ(message_of(named.error()), kUserText);
  EXPECT_FALSE(retriable(named.error()));
}

TEST_F(KafkaTest, ASilentListenerRunsOutTheTimeAllowed) {
  std::uint16_t port = 0;
  const int fd = qvtest::listen_loopback(port, 16);  // accepts TCP, never answers
  auto opened = open({{"127.0.0.1", port}}, std::chrono::seconds(1));
  ::close(fd);
  ASSERT_FALSE(opened);
  EXPECT_EQ(message_of(opened.error()), kDeadlineText);
  EXPECT_TRUE(retriable(opened.error()));
}

TEST_F(KafkaTest, ConnectionAnswersFromMemoryAndRefusesGet) {
  MockCluster cluster;
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened) << message_of(opened.error());
  auto& c = **opened;
  EXPECT_EQ(c.capabilities(), (brokers::BrokerCapabilities{brokers::all_broker_duties(), false}));
  EXPECT_EQ(driver->broker_capabilities(), c.capabilities());
  auto got = qvtest::run_on(runtime, c.get(ObjectPath{{"t"}}, 0));
  EXPECT_EQ(message_of(got.error()), kGetText);
  qvtest::run_on(runtime, c.unsubscribe(SubscriptionId{"nobody"}));
  qvtest::run_on(runtime, c.close());
  EXPECT_TRUE(c.is_closed());
  EXPECT_EQ(c.capabilities(), driver->broker_capabilities());
  EXPECT_TRUE(qvtest::run_on(runtime, c.feeds()).empty());
  EXPECT_EQ(message_of(qvtest::run_on(runtime, c.get(ObjectPath{}, 0)).error()), brokers::kClosedText);
  EXPECT_EQ(message_of(qvtest::run_on(runtime, c.children(ObjectPath{})).error()), brokers::kClosedText);
  EXPECT_EQ(message_of(qvtest::run_on(runtime, c.lag(SubscriptionId{"x"})).error()), brokers::kClosedText);
  EXPECT_EQ(message_of(qvtest::run_on(runtime, c.subscribe(FS{}, SubscriptionId{"x"}, ObjectPath{{"t"}})).error()),
            brokers::kClosedText);
  qvtest::run_on(runtime, c.close());
}

TEST_F(KafkaTest, TreeListsTopicsInByteOrderWithoutBookkeepingTopics) {
  MockCluster cluster;
  for (const auto& [name, parts] : std::vector<std::pair<std::string, int>>{{"b", 1}, {"a", 11}, {"B", 2}})
    ASSERT_EQ(cluster.create_topic(name, parts), "");
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened) << message_of(opened.error());
  auto root = qvtest::run_on(runtime, (*opened)->children(ObjectPath{}));
  ASSERT_TRUE(root) << message_of(root.error());
  std::vector<std::string> names;
  for (const auto& n : *root) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  auto parts = qvtest::run_on(runtime, (*opened)->children(ObjectPath{{"a"}}));
  ASSERT_TRUE(parts);
  std::vector<std::string> numbers;
  for (const auto& n : *parts) numbers.push_back(n.name);
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  EXPECT_EQ(message_of(qvtest::run_on(runtime, (*opened)->children(ObjectPath{{"A"}})).error()), kNoTopicText);
}

std::vector<brokers::BrokerMessage> take(brokers::Feed& feed, std::size_t n) {
  std::vector<brokers::BrokerMessage> out;
  while (out.size() < n) {
    auto item = feed.next_blocking();
    if (!item) break;
    EXPECT_TRUE(*item) << message_of(item->error());
    if (*item) out.push_back(std::move(**item));
  }
  return out;
}

TEST_F(KafkaTest, EveryCodecIsReadFromEarliestWithKeysBodiesAndHeadersAsWritten) {
  MockCluster cluster;
  ASSERT_EQ(cluster.create_topic("codecs", 1), "");
  const std::vector<std::string> codecs = {"none", "gzip", "snappy", "lz4", "zstd"};
  for (const auto& codec : codecs) {
    std::vector<MockRecord> records = {
        {0, std::nullopt, std::nullopt, {}, 1700000000000},    // tombstone, no key
        {0, std::string(), std::string(), {}, 1700000000001},  // empty key and value
        {0, std::string("k\xff"), codec, {{"b", "2"}, {"a", "1"}, {"a", "3"}}, 1700000000002},
    };
    ASSERT_EQ(cluster.produce("codecs", records, codec), "") << codec;
  }
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened);
  auto feed =
      qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Earliest{}}, SubscriptionId{"f"}, ObjectPath{{"codecs"}}));
  ASSERT_TRUE(feed) << message_of(feed.error());
  auto got = take(*feed, codecs.size() * 3);
  ASSERT_EQ(got.size(), codecs.size() * 3);
  for (std::size_t i = 0; i < codecs.size(); ++i) {
    const auto& tomb = got[i * 3];
    const auto& empty = got[i * 3 + 1];
    const auto& full = got[i * 3 + 2];
    EXPECT_EQ(tomb.body, std::nullopt);
    EXPECT_EQ(tomb.key, std::nullopt);
    EXPECT_EQ(tomb.timestamp_ms, 1700000000000);
    EXPECT_EQ(empty.body, std::string());
    EXPECT_EQ(empty.key, std::string());
    EXPECT_EQ(full.body, codecs[i]);
    EXPECT_EQ(full.key, std::string("k\xef\xbf\xbd"));
    EXPECT_EQ(full.headers, (std::vector<std::pair<std::string, std::string>>{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(full.position, (brokers::MessagePosition{brokers::MessagePosition::Partitioned{0, i * 3 + 2}}));
  }
  qvtest::run_on(runtime, (*opened)->close());
}

TEST_F(KafkaTest, StartsAndTheirRefusals) {
  MockCluster cluster;
  ASSERT_EQ(cluster.create_topic("t", 3), "");
  std::vector<MockRecord> records;
  for (int i = 0; i < 6; ++i) records.push_back({0, std::nullopt, std::to_string(i), {}, std::nullopt});
  ASSERT_EQ(cluster.produce("t", records), "");
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened);
  auto& c = **opened;
  struct Case {
    FS from;
    std::vector<std::string> path;
    std::string refusal;
  } refusals[] = {
      {{FS::Offset{7}}, {"t", "0"}, offset_outside_text(0, 6)},
      {{FS::Offset{1}}, {"t"}, std::string(kOffsetNeedsPartitionText)},
      {{FS::Live{}}, {"t", "3"}, std::string(kNoPartitionText)},
      {{FS::Live{}}, {"T"}, std::string(kNoTopicText)},
      {{FS::Live{}}, {"t", "0", "1"}, std::string(kFeedShapeText)},
  };
  for (const auto& r : refusals) {
    auto feed = qvtest::run_on(runtime, c.subscribe(r.from, SubscriptionId{"no"}, ObjectPath{r.path}));
    ASSERT_FALSE(feed);
    EXPECT_EQ(message_of(feed.error()), r.refusal);
  }
  EXPECT_TRUE(qvtest::run_on(runtime, c.feeds()).empty());
  // This cluster, like a broker before 0.11, makes a topic that any request
  // names: a refused tail named no missing topic, so none was made.
  auto listed = qvtest::run_on(runtime, c.children(ObjectPath{}));
  ASSERT_TRUE(listed) << message_of(listed.error());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "t");

  // The last two, then an offset: each starts where it says.
  auto last = qvtest::run_on(runtime, c.subscribe(FS{FS::Last{2}}, SubscriptionId{"last"}, ObjectPath{{"t", "0"}}));
  ASSERT_TRUE(last);
  auto two = take(*last, 2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].body, "4");
  auto at = qvtest::run_on(runtime, c.subscribe(FS{FS::Offset{6}}, SubscriptionId{"at"}, ObjectPath{{"t", "0"}}));
  ASSERT_TRUE(at);
  ASSERT_EQ(cluster.produce("t", {{0, std::nullopt, std::string("next"), {}, std::nullopt}}), "");
  auto next = take(*at, 1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].body, "next");

  EXPECT_EQ(qvtest::run_on(runtime, c.feeds()),
            (std::vector<SubscriptionId>{SubscriptionId{"last"}, SubscriptionId{"at"}}));
  qvtest::run_on(runtime, c.unsubscribe(SubscriptionId{"last"}));
  EXPECT_EQ(qvtest::run_on(runtime, c.feeds()), (std::vector<SubscriptionId>{SubscriptionId{"at"}}));
  EXPECT_EQ(*qvtest::run_on(runtime, c.lag(SubscriptionId{"last"})), std::nullopt);
  // An ended feed: what was queued, then the end.
  while (auto item = last->next_blocking()) ASSERT_TRUE(*item);
  qvtest::run_on(runtime, c.close());
  EXPECT_TRUE(qvtest::run_on(runtime, c.feeds()).empty());
  while (auto item = at->next_blocking()) ASSERT_TRUE(*item);
}

TEST_F(KafkaTest, LagAddsWhatEachPartitionHasNotHandedOn) {
  MockCluster cluster;
  ASSERT_EQ(cluster.create_topic("lagged", 3), "");
  std::vector<MockRecord> records;
  for (int i = 0; i < 5; ++i) records.push_back({0, std::nullopt, std::string("x"), {}, std::nullopt});
  for (int i = 0; i < 12; ++i) records.push_back({2, std::nullopt, std::string("y"), {}, std::nullopt});
  ASSERT_EQ(cluster.produce("lagged", records), "");
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened);
  // While the cluster refuses every fetch nothing is handed on, so the
  // counters keep what the start measured.
  cluster.fail_fetches(true);
  auto feed =
      qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Earliest{}}, SubscriptionId{"l"}, ObjectPath{{"lagged"}}));
  ASSERT_TRUE(feed);
  EXPECT_EQ(*qvtest::run_on(runtime, (*opened)->lag(SubscriptionId{"l"})), 17u);
  auto live =
      qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Live{}}, SubscriptionId{"v"}, ObjectPath{{"lagged"}}));
  ASSERT_TRUE(live);
  EXPECT_EQ(*qvtest::run_on(runtime, (*opened)->lag(SubscriptionId{"v"})), 0u);
  cluster.fail_fetches(false);
  EXPECT_EQ(take(*feed, 17).size(), 17u);
  qvtest::run_on(runtime, (*opened)->close());
}

TEST_F(KafkaTest, AStoppedReaderHoldsTheFeedFullAndLosesNothing) {
  MockCluster cluster;
  ASSERT_EQ(cluster.create_topic("flood", 1), "");
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened);
  auto feed =
      qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Earliest{}}, SubscriptionId{"f"}, ObjectPath{{"flood"}}));
  ASSERT_TRUE(feed);
  constexpr int kCount = 100000;
  std::vector<MockRecord> records;
  for (int i = 0; i < kCount; ++i) records.push_back({0, std::nullopt, std::to_string(i), {}, std::nullopt});
  ASSERT_EQ(cluster.produce("flood", records), "");
  // The feed never holds more than it may, whatever the loop has fetched.
  std::uint64_t expected = 0;
  while (expected < kCount) {
    EXPECT_LE(feed->queued_items(), brokers::kFeedCapacity);
    auto item = feed->next_blocking();
    ASSERT_TRUE(item && *item);
    ASSERT_EQ((**item).body, std::to_string(expected));
    ++expected;
  }
  qvtest::run_on(runtime, (*opened)->close());
}

TEST_F(KafkaTest, AFeedWhoseBrokersStayAwayEndsWithTheClientsWords) {
  MockCluster cluster;
  ASSERT_EQ(cluster.create_topic("gone", 1), "");
  auto opened = open(cluster.endpoints(), std::chrono::seconds(1));
  ASSERT_TRUE(opened);
  auto feed = qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Live{}}, SubscriptionId{"g"}, ObjectPath{{"gone"}}));
  ASSERT_TRUE(feed);
  cluster.set_down(true);
  // The client retries for ever; the feed gives up once the time allowed
  // has passed with no broker, and says so as its last item.
  auto item = feed->next_blocking();
  ASSERT_TRUE(item);
  ASSERT_FALSE(*item);
  EXPECT_TRUE(retriable(item->error()));
  EXPECT_FALSE(message_of(item->error()).empty());
  EXPECT_FALSE(feed->next_blocking());
  qvtest::run_on(runtime, (*opened)->close());
}

// The partition's leader goes down in the middle of a feed and another
// broker leads it: the feed reads on from the new leader, every record
// once, in order.
TEST_F(KafkaTest, AFeedReadsOnFromTheNewLeaderWhenItsLeaderGoesDown) {
  MockCluster cluster(3);
  ASSERT_EQ(cluster.create_topic("moving", 1), "");
  ASSERT_EQ(cluster.set_leader("moving", 0, 1), "");
  auto records = [](int from, int to) {
    std::vector<MockRecord> out;
    for (int i = from; i < to; ++i) out.push_back({0, std::nullopt, std::to_string(i), {}, std::nullopt});
    return out;
  };
  ASSERT_EQ(cluster.produce("moving", records(0, 50)), "");
  auto opened = open(cluster.endpoints());
  ASSERT_TRUE(opened);
  auto feed =
      qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Earliest{}}, SubscriptionId{"m"}, ObjectPath{{"moving"}}));
  ASSERT_TRUE(feed);
  auto expect_upto = [&](int& next, int end) {
    for (; next < end; ++next) {
      auto item = feed->next_blocking();
      ASSERT_TRUE(item && *item) << "at " << next << ": " << (item ? message_of(item->error()) : "the feed ended");
      ASSERT_EQ((**item).body, std::to_string(next));
      ASSERT_EQ((**item).position,
                (brokers::MessagePosition{brokers::MessagePosition::Partitioned{0, static_cast<std::uint64_t>(next)}}));
    }
  };
  int next = 0;
  expect_upto(next, 20);
  ASSERT_EQ(cluster.set_leader("moving", 0, 2), "");
  cluster.set_broker_down(1, true);
  ASSERT_EQ(cluster.produce("moving", records(50, 80)), "");
  expect_upto(next, 80);
  EXPECT_TRUE(feed->try_next() == std::nullopt);
  qvtest::run_on(runtime, (*opened)->close());
}

// A topic deleted under a feed: what was read stays read, and the feed
// ends with the client's words instead of waiting for records that cannot
// come.
TEST_F(KafkaTest, AFeedWhoseTopicIsDeletedEndsWithTheClientsWords) {
  MockCluster cluster;
  ASSERT_EQ(cluster.create_topic("doomed", 2), "");
  auto opened = open(cluster.endpoints(), std::chrono::seconds(1));
  ASSERT_TRUE(opened);
  ASSERT_EQ(
      cluster.produce("doomed", {{0, std::nullopt, "a", {}, std::nullopt}, {1, std::nullopt, "b", {}, std::nullopt}}),
      "");
  auto feed =
      qvtest::run_on(runtime, (*opened)->subscribe(FS{FS::Earliest{}}, SubscriptionId{"d"}, ObjectPath{{"doomed"}}));
  ASSERT_TRUE(feed);
  std::vector<std::string> bodies;
  for (int i = 0; i < 2; ++i) {
    auto item = feed->next_blocking();
    ASSERT_TRUE(item && *item);
    bodies.push_back(*(**item).body);
  }
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"a", "b"}));
  cluster.forget_topic("doomed");
  auto item = feed->next_blocking();
  ASSERT_TRUE(item);
  ASSERT_FALSE(*item);
  EXPECT_EQ(message_of(item->error()), "Broker: Unknown topic or partition");
  EXPECT_TRUE(retriable(item->error()));
  EXPECT_FALSE(feed->next_blocking());
  qvtest::run_on(runtime, (*opened)->close());
}

}  // namespace
}  // namespace qv::broker_kafka
