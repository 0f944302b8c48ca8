#include <gtest/gtest.h>

#include <limits>

#include "qv/broker_kafka/positions.h"
#include "qv/broker_kafka/messages.h"

namespace qv::broker_kafka {
namespace {

using FS = brokers::FeedStart;

std::string internal_text(const AppError& e) {
  if (auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  return "(not internal)";
}

TEST(KafkaPositions, BootstrapAddressesBracketBareIpv6AndDialBare) {
  struct Case {
    Endpoint endpoint;
    std::string address;
    std::string dialled;
  } cases[] = {
      {{"localhost", 9092}, "localhost:9092", "localhost"},
      {{"::1", 9092}, "[::1]:9092", "::1"},
      {{"[::1]", 9093}, "[::1]:9093", "::1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bootstrap_address(c.endpoint), c.address);
    EXPECT_EQ(dial_host(c.endpoint.host), c.dialled);
  }
}

TEST(KafkaPositions, PartitionLevelsReadAsSigned32BitDecimals) {
  struct Case {
    std::string text;
    std::optional<std::int32_t> number;
  } cases[] = {{"3", 3},
               {"+3", 3},
               {"-1", -1},
               {"0", 0},
               {"2147483647", 2147483647},
               {"-2147483648", std::numeric_limits<std::int32_t>::min()},
               {"2147483648", std::nullopt},
               {"3x", std::nullopt},
               {"+", std::nullopt},
               {"-", std::nullopt},
               {"", std::nullopt},
               {" 3", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(read_partition_number(c.text), c.number) << c.text;
}

TEST(KafkaPositions, FeedPathsAreRefusedInOrderOfTheirShape) {
  std::vector<TopicListing> topics = {{"orders", {0, 1, 2, 3}}};
  struct Case {
    std::vector<std::string> path;
    std::string_view refusal;  // empty: accepted
  } cases[] = {
      {{}, kFeedShapeText},
      {{"orders", "1", "x"}, kFeedShapeText},
      {{"orders", "3x"}, kPartitionLevelText},
      {{"orders", ""}, kPartitionLevelText},
      {{"orders", "-1"}, kNoPartitionText},
      {{"Orders"}, kNoTopicText},
      {{"orders", "+3"}, ""},
      {{"orders"}, ""},
  };
  for (const auto& c : cases) {
    auto target = read_feed_path(ObjectPath{c.path});
    std::string got;
    if (!target) got = internal_text(target.error());
    else if (auto chosen = choose_partitions(*target, topics); !chosen) got = internal_text(chosen.error());
    EXPECT_EQ(got, c.refusal) << ::testing::PrintToString(c.path);
  }
  auto one = read_feed_path(ObjectPath{{"orders", "+3"}});
  EXPECT_EQ(*choose_partitions(*one, topics), std::vector<std::int32_t>{3});
}

TEST(KafkaPositions, StartOffsetsForEachStart) {
  struct Case {
    FS from;
    std::int64_t earliest, latest;
    std::optional<std::int64_t> start;  // none: refused
  } cases[] = {
      {{FS::Live{}}, 100, 250, 250},
      {{FS::Earliest{}}, 100, 250, 100},
      {{FS::Last{0}}, 100, 250, 250},
      {{FS::Last{10}}, 100, 250, 240},
      {{FS::Last{1000}}, 100, 250, 100},
      {{FS::Offset{250}}, 100, 250, 250},
      {{FS::Offset{100}}, 100, 250, 100},
      {{FS::Offset{251}}, 100, 250, std::nullopt},
      {{FS::Offset{99}}, 100, 250, std::nullopt},
      {{FS::Offset{std::uint64_t{1} << 63}}, 100, 250, std::nullopt},
      {{FS::Live{}}, 7, 7, 7},
      {{FS::Earliest{}}, 7, 7, 7},
      {{FS::Last{3}}, 7, 7, 7},
      {{FS::Offset{7}}, 7, 7, 7},
      {{FS::Offset{8}}, 7, 7, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = start_offset(c.from, c.earliest, c.latest);
    if (c.start) {
      ASSERT_TRUE(got) << internal_text(got.error());
      EXPECT_EQ(*got, *c.start);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(internal_text(got.error()), offset_outside_text(c.earliest, c.latest));
    }
  }
  EXPECT_EQ(offset_outside_text(100, 250),
            "that partition holds offsets 100 to 250 and the one asked for is outside them");
}

TEST(KafkaPositions, LagsSaturateAndIgnoreWhatIsNotAboveZero) {
  EXPECT_EQ(partition_lag(250, 100), 150);
  EXPECT_EQ(partition_lag(10, 12), 0);
  EXPECT_EQ(partition_lag(std::numeric_limits<std::int64_t>::max(), -5), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sum_lags({5, 0, 12}), 17u);
  EXPECT_EQ(sum_lags({-4, 3}), 3u);
  EXPECT_EQ(sum_lags({}), 0u);
  const auto big = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(sum_lags({big, big, big}), std::numeric_limits<std::uint64_t>::max());
}

TEST(KafkaPositions, TreeLevels) {
  std::vector<TopicListing> topics = {{"b", {0}}, {"a", {}}, {"B", {0}}, {"ab", {1}}};
  auto root = tree_level(ObjectPath{}, topics);
  ASSERT_TRUE(root);
  std::vector<std::string> names;
  for (const auto& n : *root) names.push_back(n.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b"}));
  EXPECT_FALSE((*root)[1].has_children);
  EXPECT_EQ((*root)[0].kind, NodeKind::Topic);

  std::vector<TopicListing> eleven = {{"t", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}};
  auto parts = tree_level(ObjectPath{{"t"}}, eleven);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 11u);
  EXPECT_EQ((*parts)[9].name, "9");
  EXPECT_EQ((*parts)[10].name, "10");
  EXPECT_EQ((*parts)[10].path, (ObjectPath{{"t", "10"}}));
  EXPECT_EQ((*parts)[10].kind, NodeKind::TopicPartition);
  EXPECT_FALSE((*parts)[10].has_children);

  EXPECT_TRUE(tree_level(ObjectPath{{"a"}}, topics)->empty());
  EXPECT_EQ(internal_text(tree_level(ObjectPath{{"A"}}, {{"a", {0}}}).error()), kNoTopicText);
  for (const auto& shape : {ObjectPath{{""}}, ObjectPath{{"t", "0"}}})
    EXPECT_EQ(internal_text(check_tree_path(shape).value()), kTreeShapeText);
}

}  // namespace
}  // namespace qv::broker_kafka
