#include "connection.h"

#include "messages.h"
#include "qv/broker-rabbit/words.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/runtime/task.h"

namespace qv::brokers::rabbit {

namespace {

AppError closed_error() { return AppError::internal(std::string(kClosedText)); }

}  // namespace

RabbitConnection::RabbitConnection(rt::Runtime& runtime, RabbitOptions options, std::unique_ptr<AmqpLink> link)
    : runtime_(runtime), options_(options), state_(std::make_shared<LinkState>()) {
  state_->link = std::move(link);
  rt::Clock& clock = options_.clock ? *options_.clock : rt::system_clock();
  // Stopped through its sleep only, never in the middle of a call on the link.
  rt::spawn(runtime_, keep_link(runtime_, state_, clock, options_.keeper_interval, keeper_stop_));
}

RabbitConnection::~RabbitConnection() { keeper_stop_.cancel(); }

BrokerCapabilities RabbitConnection::capabilities() const { return kind_capabilities(BrokerKind::Rabbit); }

bool RabbitConnection::is_closed() const {
  auto guard = state_->lock.try_lock();
  if (!guard) return false;  // a get or a close holds it: open until they say otherwise
  return !state_->link || !state_->link->is_open();
}

bool RabbitConnection::seen_closed() const { return is_closed(); }

boost::asio::awaitable<void> RabbitConnection::close() {
  keeper_stop_.cancel();
  std::unique_ptr<AmqpLink> link;
  {
    auto guard = co_await state_->lock.lock();
    if (guard) link = std::move(state_->link);
  }
  if (!link) co_return;
  // Talking to the server happens after the lock is released; the request
  // time-out bounds it, so a silent server cannot hold up the exit.
  auto job = [held = std::shared_ptr<AmqpLink>(std::move(link))] { held->close(); };
  (void)co_await rt::run_blocking(runtime_, std::move(job));
}

Answer<Feed> RabbitConnection::subscribe(FeedStart, SubscriptionId, ObjectPath) {
  if (seen_closed()) co_return err(closed_error());
  co_return err(AppError::internal(std::string(kSubscribeText)));
}

Answer<std::vector<BrokerMessage>> RabbitConnection::get(ObjectPath path, std::uint32_t count) {
  auto guard = co_await state_->lock.lock();
  if (!guard) co_return err(AppError::cancelled());
  if (!state_->link || !state_->link->is_open()) co_return err(closed_error());
  auto queue = queue_of(path);
  if (!queue) co_return err(std::move(queue).error());
  // Never more than a feed holds, in items as in bytes.
  const std::uint32_t n = count == 0 ? 1 : std::min<std::uint32_t>(count, static_cast<std::uint32_t>(kFeedCapacity));
  // The job holds the lock itself, so that an abandoned wait cannot let a
  // close reach the link while the job still uses it.
  auto job = [state = state_, held = std::move(*guard), q = std::move(*queue), n,
              peek = count != 0]() mutable -> Result<std::vector<BrokerMessage>, AppError> {
    // The lock is let go as the job returns, before its answer is handed
    // over: a caller that has its answer finds the link free.
    auto lock = std::move(held);
    // A close the server sent while the link was idle is read first.
    state->link->service();
    if (!state->link->is_open()) return err(closed_error());
    return state->link->take(q, n, peek, kFeedByteBudget);
  };
  auto done = co_await rt::run_blocking(runtime_, std::move(job));
  if (!done) co_return err(lost_blocking_job(done.error()));
  co_return std::move(*done);
}

Answer<std::optional<std::uint64_t>> RabbitConnection::lag(SubscriptionId) {
  if (seen_closed()) co_return err(closed_error());
  co_return err(AppError::internal(std::string(kLagText)));
}

Answer<std::vector<TreeNode>> RabbitConnection::children(ObjectPath) {
  if (seen_closed()) co_return err(closed_error());
  co_return err(AppError::internal(std::string(kChildrenText)));
}

boost::asio::awaitable<void> RabbitConnection::unsubscribe(SubscriptionId) { co_return; }

boost::asio::awaitable<std::vector<SubscriptionId>> RabbitConnection::feeds() {
  co_return std::vector<SubscriptionId>{};
}

}  // namespace qv::brokers::rabbit
