// The Redis connection itself: its two slots, close, and the answers that
// need no command.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::redis {

RedisConnection::RedisConnection(rt::Runtime& rt, resp3::Connection console, resp3::Connection catalogue,
                                 std::optional<std::string> console_id, std::vector<std::string> own_ids)
    : DriverConnection(DbKind::Redis),
      own_ids_(std::move(own_ids)),
      rt_(rt),
      clock_(&rt::system_clock()),
      console_id_(std::move(console_id)) {
  unblocker_.emplace(catalogue);
  console_.connection.emplace(std::move(console));
  catalogue_.connection.emplace(std::move(catalogue));
}

Capabilities RedisConnection::capabilities() const { return kind_capabilities_of(DbKind::Redis); }

void when_key_typed(DriverConnection& c, std::function<void(const std::string& key)> hook) {
  if (auto* redis = dynamic_cast<RedisConnection*>(&c)) redis->key_typed_ = std::move(hook);
}

void when_unblocking(DriverConnection& c, std::function<void()> hook) {
  if (auto* redis = dynamic_cast<RedisConnection*>(&c)) redis->unblocking_ = std::move(hook);
}

void use_clock(DriverConnection& c, rt::Clock& clock) {
  if (auto* redis = dynamic_cast<RedisConnection*>(&c)) redis->clock_ = &clock;
}

boost::asio::awaitable<void> RedisConnection::close() {
  closed_ = true;
  // A blocking command still waiting is unblocked on the server (through
  // its own clone of the catalogue socket), so that it takes nothing more
  // once nobody would read it. Any other console line already running
  // holds a clone and ends on its own; the socket closes when the last
  // clone goes. Nothing is sent (no QUIT).
  closing_.cancel();
  {
    std::lock_guard l(facts_);
    unblocker_.reset();
  }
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
