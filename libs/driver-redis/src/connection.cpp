// The Redis connection itself: its two slots, close, and the answers that
// need no command.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::redis {

RedisConnection::RedisConnection(resp3::Connection console, resp3::Connection catalogue,
                                 std::vector<std::string> own_ids)
    : DriverConnection(DbKind::Redis), own_ids_(std::move(own_ids)) {
  console_.connection.emplace(std::move(console));
  catalogue_.connection.emplace(std::move(catalogue));
}

Capabilities RedisConnection::capabilities() const { return kind_capabilities_of(DbKind::Redis); }

void when_key_typed(DriverConnection& c, std::function<void(const std::string& key)> hook) {
  if (auto* redis = dynamic_cast<RedisConnection*>(&c)) redis->key_typed_ = std::move(hook);
}

boost::asio::awaitable<void> RedisConnection::close() {
  closed_ = true;
  // A console line already running holds a clone and ends on its own; the
  // socket closes when the last clone goes. Nothing is sent (no QUIT).
  for (Slot* s : {&console_, &catalogue_}) {
    auto g = co_await s->lock.lock();
    s->connection.reset();
  }
}

boost::asio::awaitable<Result<rt::AsyncMutex::Guard, AppError>> RedisConnection::lock_catalogue() {
  if (closed_) co_return err(connection_closed());
  auto g = co_await catalogue_.lock.lock();
  if (!g) co_return err(AppError::cancelled());
  if (!catalogue_.connection) co_return err(connection_closed());
  co_return std::move(*g);
}

Answer<std::optional<PlanEstimate>> RedisConnection::estimate(std::string) {
  if (closed_) co_return err(connection_closed());
  co_return std::optional<PlanEstimate>{};
}
Answer<TxStatus> RedisConnection::transaction_state() {
  if (closed_) co_return err(connection_closed());
  co_return TxStatus{TxState::Unknown, std::nullopt};
}

}  // namespace qv::driver::redis
