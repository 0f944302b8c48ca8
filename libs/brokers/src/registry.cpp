#include "qv/brokers/registry.h"

#include <algorithm>

#include "qv/brokers/messages.h"

namespace qv::brokers {

using boost::asio::awaitable;

std::optional<FeedStop> FeedStopMark::reason() const {
  switch (value()) {
    case kUnsubscribed: return FeedStop::Unsubscribed;
    case kClosed: return FeedStop::Closed;
    default: return std::nullopt;
  }
}

void prune_finished_feeds(std::vector<FeedRecord>& records) {
  std::erase_if(records, [](const FeedRecord& r) { return r.task.is_finished(); });
}

BrokerRegistry::BrokerRegistry(std::shared_ptr<const BrokerDriverTable> drivers)
    : drivers_(drivers ? std::move(drivers) : std::make_shared<const BrokerDriverTable>()) {}

Result<BrokerRegistry::Guard, AppError> BrokerRegistry::lock_broker_registry() {
  auto locked = entries_.lock();
  if (locked.poisoned) {
    locked.guard.unlock();
    return err(AppError::internal(std::string(kRegistryPoisonedText)));
  }
  return std::move(locked.guard);
}

Result<std::shared_ptr<BrokerConnection>, AppError> BrokerRegistry::find_open_broker(std::string_view id) {
  auto g = lock_broker_registry();
  if (!g.ok()) return err(std::move(g).error());
  auto it = (*g)->find(std::string(id));
  if (it == (*g)->end()) return err(AppError::internal(std::string(kNotOpenText)));
  return it->second.connection;
}

Result<std::shared_ptr<SchemaCache>, AppError> BrokerRegistry::find_open_broker_handle(std::string_view id) {
  auto g = lock_broker_registry();
  if (!g.ok()) return err(std::move(g).error());
  auto it = (*g)->find(std::string(id));
  if (it == (*g)->end()) return err(AppError::internal(std::string(kNotOpenText)));
  return it->second.schema_cache;
}

Result<std::vector<std::string>, AppError> BrokerRegistry::open_ids() {
  auto g = lock_broker_registry();
  if (!g.ok()) return err(std::move(g).error());
  std::vector<std::string> ids;
  ids.reserve((*g)->size());
  for (const auto& [id, entry] : **g) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

awaitable<Result<void, AppError>> BrokerRegistry::close_broker_connection(std::string id) {
  std::optional<OpenBrokerEntry> taken;
  {
    auto g = lock_broker_registry();
    if (!g.ok()) co_return err(std::move(g).error());
    auto node = (*g)->extract(id);
    if (!node.empty()) taken.emplace(std::move(node.mapped()));
  }
  if (!taken) co_return Result<void, AppError>{};
  for (const auto& record : taken->feed_records) record.stop_mark.set(FeedStopMark::kClosed);
  if (auto connection = taken->connection) co_await connection->close();
  // The entry goes here: its records' task handles are let go, not aborted.
  taken.reset();
  co_return Result<void, AppError>{};
}

}  // namespace qv::brokers
