// RabbitConnection: one open AMQP connection behind the broker interface.
// The link is guarded by an asynchronous lock: a get holds it across every
// round trip, close waits for it, and the operations that only look try it
// and never wait. A keeper task services the idle link so that heartbeats
// flow and a server's close is noticed.
#pragma once

#include <atomic>
#include <memory>

#include "amqp_link.h"
#include "qv/broker-rabbit/rabbit.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"

namespace qv::brokers::rabbit {

// What the connection, its calls on blocking threads and its keeper share.
struct LinkState {
  rt::AsyncMutex lock;
  std::unique_ptr<AmqpLink> link;  // under `lock`; only ever goes from present to absent
};

class RabbitConnection final : public BrokerConnection {
 public:
  RabbitConnection(rt::Runtime& runtime, RabbitOptions options, std::unique_ptr<AmqpLink> link);
  ~RabbitConnection() override;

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
  // Whether a refusal is to say the connection is closed: only when the
  // lock is free and the link is gone or not open.
  bool seen_closed() const;

  rt::Runtime& runtime_;
  RabbitOptions options_;
  std::shared_ptr<LinkState> state_;
  rt::CancelSignal keeper_stop_;
};

// The keeper: every interval, when nobody holds the lock, services the link
// on a blocking thread; ends when `stop` fires or the link is gone.
boost::asio::awaitable<void> keep_link(rt::Runtime& runtime, std::shared_ptr<LinkState> state, rt::Clock& clock,
                                       std::chrono::seconds interval, rt::CancelSignal stop);

}  // namespace qv::brokers::rabbit
