// The arithmetic of a Kafka feed, apart from any client: the bootstrap
// addresses a broker's endpoints give, the shape of a tree or feed path,
// where a partition starts for each start position, and how the lag
// counters of a feed add up. Pure, so each rule is tested on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv/brokers/feed.h"
#include "qv/core/broker.h"
#include "qv/core/error.h"
#include "qv/core/object_path.h"
#include "qv/core/result.h"
#include "qv/core/tree_rows.h"

namespace qv::broker_kafka {

// "[host]:port" for an IPv6 address not already bracketed, else "host:port".
std::string bootstrap_address(const Endpoint& endpoint);
// The host as it is dialled: leading "[" and trailing "]" taken off.
std::string dial_host(std::string_view host);

// One topic as the cluster lists it: its partitions in ascending order.
struct TopicListing {
  std::string name;
  std::vector<std::int32_t> partitions;
};

// The topic nodes (byte order, stable) or one topic's partition nodes.
Result<std::vector<TreeNode>, AppError> tree_level(const ObjectPath& path, const std::vector<TopicListing>& topics);
// Whether a path is one a Kafka tree can have children under; checked
// before the cluster is asked.
std::optional<AppError> check_tree_path(const ObjectPath& path);

// A feed's path taken apart: the topic and, when named, the partition.
struct FeedTarget {
  std::string topic;
  std::optional<std::int32_t> partition;
};
Result<FeedTarget, AppError> read_feed_path(const ObjectPath& path);
// An optional sign then one or more digits, within 32 bits.
std::optional<std::int32_t> read_partition_number(std::string_view text);

// The partitions a feed reads, or the refusal.
Result<std::vector<std::int32_t>, AppError> choose_partitions(const FeedTarget& target,
                                                              const std::vector<TopicListing>& topics);

// Where a partition holding `earliest` to `latest` starts for `from`.
Result<std::int64_t, AppError> start_offset(const brokers::FeedStart& from, std::int64_t earliest, std::int64_t latest);

// `high` minus `next`, saturating, and 0 where that is not above 0.
std::int64_t partition_lag(std::int64_t high, std::int64_t next);
// The sum of the counters above 0, saturating at 2^64 - 1.
std::uint64_t sum_lags(const std::vector<std::int64_t>& counters);

}  // namespace qv::broker_kafka
