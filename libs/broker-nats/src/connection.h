// NatsConnection: one NATS client behind the broker interface, with its
// table of open feeds. Whether the account has JetStream is settled when it
// opens and never asked again.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "feed_loops.h"
#include "qv/brokers/connection.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/runtime.h"

namespace qv::brokers::nats {

// One open feed as the connection keeps it.
struct NatsFeedEntry {
  SubscriptionId id;
  // A JetStream feed's stream and first consumer; none for a core feed.
  std::optional<std::string> stream;
  std::optional<std::string> consumer;
  std::shared_ptr<FeedControl> control;
  std::unique_ptr<FeedThread> thread;
  LagCell lag;  // JetStream feeds only
};

BrokerCapabilities nats_capabilities(bool jetstream);

class NatsConnection final : public BrokerConnection {
 public:
  NatsConnection(rt::Runtime& rt, std::shared_ptr<NatsClient> client);
  ~NatsConnection() override;

  BrokerCapabilities capabilities() const override;
  bool is_closed() const override;
  boost::asio::awaitable<void> close() override;
  Answer<Feed> subscribe(FeedStart from, SubscriptionId id, ObjectPath path) override;
  Answer<std::vector<BrokerMessage>> get(ObjectPath path, std::uint32_t count) override;
  Answer<std::optional<std::uint64_t>> lag(SubscriptionId id) override;
  Answer<std::vector<TreeNode>> children(ObjectPath path) override;
  boost::asio::awaitable<void> unsubscribe(SubscriptionId id) override;
  boost::asio::awaitable<std::vector<SubscriptionId>> feeds() override;

 private:
  // The one way a feed ends: its loop is stopped and waited for (so that it
  // cannot make a consumer after this), then its consumers are deleted.
  boost::asio::awaitable<void> stop_feed(NatsFeedEntry entry);

  rt::Runtime& rt_;
  std::shared_ptr<NatsClient> client_;
  std::atomic<bool> closed_{false};
  rt::AsyncMutex table_lock_;
  std::vector<NatsFeedEntry> table_;
};

}  // namespace qv::brokers::nats
