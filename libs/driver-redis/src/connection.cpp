// The Redis connection itself: its two slots, close, and the answers that
// need no command.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::redis {

RedisConnection::RedisConnection(rt::Runtime& rt, OpenedSocket console, OpenedSocket catalogue,
                                 std::shared_ptr<const Reopening> reopening)
    : DriverConnection(DbKind::Redis),
      rt_(rt),
      clock_(&rt::system_clock()),
      console_id_(std::move(console.own_id)),
      catalogue_id_(std::move(catalogue.own_id)),
      reopening_(std::move(reopening)),
      console_database_(reopening_->options.database) {
  unblocker_.emplace(catalogue.connection);
  console_.connection.emplace(std::move(console.connection));
  catalogue_.connection.emplace(std::move(catalogue.connection));
}

std::vector<std::string> RedisConnection::own_ids() const {
  std::lock_guard l(facts_);
  std::vector<std::string> out;
  if (console_id_) out.push_back(*console_id_);
  if (catalogue_id_) out.push_back(*catalogue_id_);
  return out;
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
  std::shared_ptr<Blocked> last;
  {
    std::lock_guard l(facts_);
    unblocker_.reset();
    last = last_blocked_;
  }
  // A console socket opened in place of one let go, and not yet taken.
  if (last) drop_fresh(*last);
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
