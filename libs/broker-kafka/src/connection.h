// One open Kafka connection: a client for metadata and offsets, the table of
// open feeds behind an asynchronous lock, and the closed flag.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "client.h"
#include "qv/brokers/connection.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/runtime.h"

namespace qv::broker_kafka {

// A feed as the connection keeps it: its id, its reading thread (none for a
// topic with no partitions) and the partitions' lag counters in order.
struct FeedRecord {
  SubscriptionId id;
  std::vector<brokers::FeedThread> tasks;
  std::vector<std::shared_ptr<std::atomic<std::int64_t>>> lags;
};

class KafkaConnection final : public brokers::BrokerConnection {
 public:
  KafkaConnection(rt::Runtime& runtime, ClientSettings settings, Handle client);
  ~KafkaConnection() override;

  brokers::BrokerCapabilities capabilities() const override;
  bool is_closed() const override;
  boost::asio::awaitable<void> close() override;
  brokers::Answer<brokers::Feed> subscribe(brokers::FeedStart from, SubscriptionId id, ObjectPath path) override;
  brokers::Answer<std::vector<brokers::BrokerMessage>> get(ObjectPath path, std::uint32_t count) override;
  brokers::Answer<std::optional<std::uint64_t>> lag(SubscriptionId id) override;
  brokers::Answer<std::vector<TreeNode>> children(ObjectPath path) override;
  boost::asio::awaitable<void> unsubscribe(SubscriptionId id) override;
  boost::asio::awaitable<std::vector<SubscriptionId>> feeds() override;

 private:
  // Stops a record's threads and joins them on the blocking pool, so the
  // caller does not wait for them to end.
  void let_go(FeedRecord record);

  rt::Runtime& runtime_;
  ClientSettings settings_;
  std::shared_ptr<rd_kafka_t> client_;
  rt::AsyncMutex table_lock_;
  std::vector<FeedRecord> table_;
  std::atomic<bool> closed_{false};
};

}  // namespace qv::broker_kafka
