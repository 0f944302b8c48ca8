// A scriptable BrokerConnection and BrokerDriver for the tests of the
// registry, the exit routine and the broker commands. Thread-safe; every
// operation is counted.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/brokers/connection.h"
#include "qv/runtime/cancel.h"

namespace qv::brokers::testing {

class FakeBrokerConnection final : public BrokerConnection {
 public:
  explicit FakeBrokerConnection(BrokerCapabilities caps = kind_capabilities(BrokerKind::Kafka))
      : caps_(std::move(caps)) {}

  BrokerCapabilities capabilities() const override { return caps_; }
  bool is_closed() const override { return closed_.load(); }
  boost::asio::awaitable<void> close() override;
  Answer<Feed> subscribe(FeedStart from, SubscriptionId id, ObjectPath path) override;
  Answer<std::vector<BrokerMessage>> get(ObjectPath path, std::uint32_t count) override;
  Answer<std::optional<std::uint64_t>> lag(SubscriptionId id) override;
  Answer<std::vector<TreeNode>> children(ObjectPath path) override;
  boost::asio::awaitable<void> unsubscribe(SubscriptionId id) override;
  boost::asio::awaitable<std::vector<SubscriptionId>> feeds() override;

  // Runs when close() begins, after the closed flag is set (to observe what
  // the caller did before closing).
  std::function<void()> on_close;
  // A signal that can fire: close() waits for it after ending the feeds.
  rt::CancelSignal close_gate = rt::CancelSignal::none();

  // The producer side of a feed subscribe made, to push messages through.
  std::optional<FeedSender> sender(const SubscriptionId& id);
  void set_lag(const SubscriptionId& id, std::optional<std::uint64_t> lag);
  std::vector<TreeNode> tree;

  // What get() answers; unset, it refuses.
  std::function<Result<std::vector<BrokerMessage>, AppError>(const ObjectPath&, std::uint32_t)> on_get;

  int close_calls() const { return close_calls_.load(); }
  int unsubscribe_calls() const { return unsubscribe_calls_.load(); }
  int get_calls() const { return get_calls_.load(); }
  std::optional<FeedStart> last_start;

 private:
  BrokerCapabilities caps_;
  std::atomic<bool> closed_{false};
  std::atomic<int> close_calls_{0};
  std::atomic<int> unsubscribe_calls_{0};
  std::atomic<int> get_calls_{0};
  std::mutex m_;
  std::vector<std::pair<SubscriptionId, FeedSender>> table_;
  std::map<std::string, std::optional<std::uint64_t>> lags_;
};

}  // namespace qv::brokers::testing
