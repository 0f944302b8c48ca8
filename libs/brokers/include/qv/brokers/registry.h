// The registry of open broker connections, one per process: the driver
// table, and behind one blocking lock a map from a stored broker's
// ConnectionId text to its open connection, the feeds the broker commands
// started on it, and its schema cache. At most one connection per stored
// broker: a connection multiplexes, so a second one would buy nothing.
//
// The lock is held only to look up, add or take out, never across an await:
// connecting, closing, listing children and lag all run after it is released,
// so a silent broker never holds up another command. A lock poisoned by a
// fault is not taken back: every operation then answers "broker registry
// poisoned".
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/brokers/connection.h"
#include "qv/core/broker.h"
#include "qv/core/error.h"
#include "qv/core/feed.h"
#include "qv/core/ids.h"
#include "qv/core/result.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/poisonable_mutex.h"

namespace qv::brokers {

class SchemaCache;

// A one-byte cell shared by a FeedRecord and its feed task, telling the
// task, once its Feed has ended, who ended it. Copies share the cell. It is
// written before the writer ends the feed and read only after the feed has
// ended, so a plain store and load suffice.
class FeedStopMark {
 public:
  static constexpr std::uint8_t kNobody = 0;
  static constexpr std::uint8_t kUnsubscribed = 1;
  static constexpr std::uint8_t kClosed = 2;

  FeedStopMark() : cell_(std::make_shared<std::atomic<std::uint8_t>>(kNobody)) {}
  void set(std::uint8_t value) const { cell_->store(value, std::memory_order_relaxed); }
  std::uint8_t value() const { return cell_->load(std::memory_order_relaxed); }
  // 1 unsubscribed, 2 closed; none for any other value (nobody stopped it).
  std::optional<FeedStop> reason() const;

 private:
  std::shared_ptr<std::atomic<std::uint8_t>> cell_;
};

// The handle of a feed task: through it the task can be aborted (the signal
// the task was spawned with) or asked whether it has finished (the task
// marks it as it ends). Copies share one task; dropping one ends nothing.
class FeedTaskHandle {
 public:
  FeedTaskHandle() : finished_(std::make_shared<std::atomic<bool>>(false)) {}
  void abort() const { abort_.cancel(); }
  rt::CancelSignal abort_signal() const { return abort_; }
  void mark_finished() const { finished_->store(true); }
  bool is_finished() const { return finished_->load(); }

 private:
  rt::CancelSignal abort_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

// One feed as the registry keeps it.
struct FeedRecord {
  SubscriptionId subscription_id;
  FeedStopMark stop_mark;
  FeedTaskHandle task;
};

// Removes every record whose task has finished, keeping the others in order.
void prune_finished_feeds(std::vector<FeedRecord>& records);

// One open broker connection.
struct OpenBrokerEntry {
  OpenBroker info;  // its connection_id equals the entry's key
  std::vector<FeedRecord> feed_records;
  std::shared_ptr<BrokerConnection> connection;
  std::shared_ptr<SchemaCache> schema_cache;
};

using OpenBrokerMap = std::unordered_map<std::string, OpenBrokerEntry>;

class BrokerRegistry {
 public:
  using Guard = rt::PoisonableMutex<OpenBrokerMap>::Guard;

  explicit BrokerRegistry(std::shared_ptr<const BrokerDriverTable> drivers = nullptr);
  BrokerRegistry(const BrokerRegistry&) = delete;
  BrokerRegistry& operator=(const BrokerRegistry&) = delete;

  // The table the broker commands pick a kind's driver from; holds no state.
  const BrokerDriverTable& drivers() const { return *drivers_; }

  // Exclusive access to the map; never hold it across an await. Fails with
  // Internal "broker registry poisoned" when an earlier holder faulted.
  Result<Guard, AppError> lock_broker_registry();

  // A new reference to the open connection, or "this broker connection is
  // not open".
  Result<std::shared_ptr<BrokerConnection>, AppError> find_open_broker(std::string_view id);
  // The same look-up, answering the entry's schema cache.
  Result<std::shared_ptr<SchemaCache>, AppError> find_open_broker_handle(std::string_view id);

  // The ids of the open connections, copied under the lock (for the exit).
  Result<std::vector<std::string>, AppError> open_ids();

  // Takes the entry out under the lock; outside it, marks every feed of the
  // entry closed (2) and then awaits the connection's close, so that no feed
  // task can see its feed end before the mark says why. The feed tasks are
  // not aborted: each ends by itself when close ends its Feed. An id with no
  // entry is success; the only failure is the lock's.
  boost::asio::awaitable<Result<void, AppError>> close_broker_connection(std::string id);

 private:
  std::shared_ptr<const BrokerDriverTable> drivers_;
  rt::PoisonableMutex<OpenBrokerMap> entries_;
};

}  // namespace qv::brokers
