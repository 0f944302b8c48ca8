#include "qv/brokers/testing/fake_broker.h"

#include "qv/brokers/messages.h"

namespace qv::brokers::testing {

using boost::asio::awaitable;

awaitable<void> FakeBrokerConnection::close() {
  closed_.store(true);
  close_calls_.fetch_add(1);
  if (on_close) on_close();
  std::vector<std::pair<SubscriptionId, FeedSender>> taken;
  {
    std::lock_guard l(m_);
    taken.swap(table_);
  }
  for (auto& [id, sender] : taken) sender.finish();
  if (close_gate.can_fire()) (void)co_await close_gate.wait();
}

Answer<Feed> FakeBrokerConnection::subscribe(FeedStart from, SubscriptionId id, ObjectPath) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  auto [feed, sender] = make_feed();
  {
    std::lock_guard l(m_);
    last_start = from;
    table_.emplace_back(std::move(id), std::move(sender));
  }
  co_return std::move(feed);
}

Answer<std::vector<BrokerMessage>> FakeBrokerConnection::get(ObjectPath path, std::uint32_t count) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  get_calls_.fetch_add(1);
  if (on_get) co_return on_get(path, count);
  co_return err(AppError::internal("this fake reads nothing off"));
}

Answer<std::optional<std::uint64_t>> FakeBrokerConnection::lag(SubscriptionId id) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  std::lock_guard l(m_);
  auto it = lags_.find(id.value);
  co_return it == lags_.end() ? std::optional<std::uint64_t>{} : it->second;
}

Answer<std::vector<TreeNode>> FakeBrokerConnection::children(ObjectPath) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  co_return tree;
}

awaitable<void> FakeBrokerConnection::unsubscribe(SubscriptionId id) {
  unsubscribe_calls_.fetch_add(1);
  std::optional<FeedSender> taken;
  {
    std::lock_guard l(m_);
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      if (it->first == id) {
        taken = std::move(it->second);
        table_.erase(it);
        break;
      }
    }
  }
  if (taken) taken->finish();
  co_return;
}

awaitable<std::vector<SubscriptionId>> FakeBrokerConnection::feeds() {
  std::lock_guard l(m_);
  std::vector<SubscriptionId> ids;
  for (const auto& [id, s] : table_) ids.push_back(id);
  co_return ids;
}

std::optional<FeedSender> FakeBrokerConnection::sender(const SubscriptionId& id) {
  std::lock_guard l(m_);
  for (auto& [i, s] : table_)
    if (i == id) return s;
  return std::nullopt;
}

void FakeBrokerConnection::set_lag(const SubscriptionId& id, std::optional<std::uint64_t> lag) {
  std::lock_guard l(m_);
  lags_[id.value] = lag;
}

}  // namespace qv::brokers::testing
