#include "qv/broker_kafka/positions.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "qv/broker_kafka/messages.h"

namespace qv::broker_kafka {

std::string bootstrap_address(const Endpoint& endpoint) {
  const bool bare_v6 = endpoint.host.find(':') != std::string::npos && !endpoint.host.starts_with('[');
  return (bare_v6 ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

std::string dial_host(std::string_view host) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return std::string(host);
}

std::optional<AppError> check_tree_path(const ObjectPath& path) {
  const auto& levels = path.value;
  if (levels.empty() || (levels.size() == 1 && !levels[0].empty())) return std::nullopt;
  return AppError::internal(std::string(kTreeShapeText));
}

Result<std::vector<TreeNode>, AppError> tree_level(const ObjectPath& path, const std::vector<TopicListing>& topics) {
  if (auto refusal = check_tree_path(path)) return err(*refusal);
  std::vector<TreeNode> nodes;
  if (path.value.empty()) {
    for (const auto& topic : topics) {
      TreeNode node;
      node.path = ObjectPath{{topic.name}};
      node.kind = NodeKind::Topic;
      node.name = topic.name;
      node.has_children = !topic.partitions.empty();
      nodes.push_back(std::move(node));
    }
    // std::string compares as unsigned bytes, so capitals come first and a
    // prefix before what it begins.
    std::stable_sort(nodes.begin(), nodes.end(), [](const TreeNode& a, const TreeNode& b) { return a.name < b.name; });
    return nodes;
  }
  const auto& wanted = path.value[0];
  auto found = std::find_if(topics.begin(), topics.end(), [&](const TopicListing& t) { return t.name == wanted; });
  if (found == topics.end()) return err(AppError::internal(std::string(kNoTopicText)));
  auto partitions = found->partitions;
  std::sort(partitions.begin(), partitions.end());
  for (auto p : partitions) {
    TreeNode node;
    node.name = std::to_string(p);
    node.path = ObjectPath{{wanted, node.name}};
    node.kind = NodeKind::TopicPartition;
    nodes.push_back(std::move(node));
  }
  return nodes;
}

std::optional<std::int32_t> read_partition_number(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{1} << 31) return std::nullopt;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(value);
}

Result<FeedTarget, AppError> read_feed_path(const ObjectPath& path) {
  const auto& levels = path.value;
  if (levels.empty() || levels.size() > 2) return err(AppError::internal(std::string(kFeedShapeText)));
  FeedTarget target{levels[0], std::nullopt};
  if (levels.size() == 2) {
    auto number = read_partition_number(levels[1]);
    if (!number) return err(AppError::internal(std::string(kPartitionLevelText)));
    target.partition = *number;
  }
  return target;
}

Result<std::vector<std::int32_t>, AppError> choose_partitions(const FeedTarget& target,
                                                              const std::vector<TopicListing>& topics) {
  auto found =
      std::find_if(topics.begin(), topics.end(), [&](const TopicListing& t) { return t.name == target.topic; });
  if (found == topics.end()) return err(AppError::internal(std::string(kNoTopicText)));
  auto partitions = found->partitions;
  std::sort(partitions.begin(), partitions.end());
  if (!target.partition) return partitions;
  if (std::find(partitions.begin(), partitions.end(), *target.partition) == partitions.end())
    return err(AppError::internal(std::string(kNoPartitionText)));
  return std::vector<std::int32_t>{*target.partition};
}

namespace {
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}
}  // namespace

Result<std::int64_t, AppError> start_offset(const brokers::FeedStart& from, std::int64_t earliest,
                                            std::int64_t latest) {
  using FS = brokers::FeedStart;
  if (std::holds_alternative<FS::Live>(from.value)) return latest;
  if (std::holds_alternative<FS::Earliest>(from.value)) return earliest;
  if (auto* last = std::get_if<FS::Last>(&from.value))
    return std::max(saturating_sub(latest, static_cast<std::int64_t>(last->count)), earliest);
  const auto asked = std::get<FS::Offset>(from.value).offset;
  if (asked > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      static_cast<std::int64_t>(asked) < earliest || static_cast<std::int64_t>(asked) > latest)
    return err(AppError::internal(offset_outside_text(earliest, latest)));
  return static_cast<std::int64_t>(asked);
}

std::int64_t partition_lag(std::int64_t high, std::int64_t next) {
  return std::max<std::int64_t>(saturating_sub(high, next), 0);
}

std::uint64_t sum_lags(const std::vector<std::int64_t>& counters) {
  std::uint64_t sum = 0;
  for (auto c : counters) {
    if (c <= 0) continue;
    if (__builtin_add_overflow(sum, static_cast<std::uint64_t>(c), &sum))
      return std::numeric_limits<std::uint64_t>::max();
  }
  return sum;
}

}  // namespace qv::broker_kafka
