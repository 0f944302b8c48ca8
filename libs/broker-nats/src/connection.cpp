// The connection's own operations: what it can do, its table of feeds, how
// a feed is stopped and how the connection closes.
#include "connection.h"

#include "messages.h"
#include "qv/broker-nats/consumer_name.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/task.h"

namespace qv::brokers::nats {

BrokerCapabilities nats_capabilities(bool jetstream) {
  BrokerCapabilities c;
  if (jetstream) c.duties = all_broker_duties();
  c.slow_consumer_drops = true;
  return c;
}

NatsConnection::NatsConnection(rt::Runtime& rt, std::shared_ptr<NatsClient> client)
    : rt_(rt), client_(std::move(client)) {}

NatsConnection::~NatsConnection() {
  // Feeds still here end with the connection; their loops hold the client
  // and are stopped and joined by their threads' own destructors.
  for (auto& e : table_) e.control->stop.cancel();
}

BrokerCapabilities NatsConnection::capabilities() const { return nats_capabilities(client_->js != nullptr); }

bool NatsConnection::is_closed() const { return closed_.load(); }

Answer<std::vector<BrokerMessage>> NatsConnection::get(ObjectPath, std::uint32_t) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  co_return err(AppError::internal(std::string(text::kGetRefused)));
}

Answer<std::optional<std::uint64_t>> NatsConnection::lag(SubscriptionId id) {
  if (closed_.load()) co_return err(AppError::internal(std::string(kClosedText)));
  auto guard = co_await table_lock_.lock();
  if (!guard.ok()) co_return err(AppError::cancelled());
  for (const auto& e : table_) {
    if (e.id != id) continue;
    if (!e.lag) break;
    const std::int64_t v = e.lag->load(std::memory_order_relaxed);
    if (v < 0) break;
    co_return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v));
  }
  co_return std::optional<std::uint64_t>();
}

boost::asio::awaitable<std::vector<SubscriptionId>> NatsConnection::feeds() {
  std::vector<SubscriptionId> ids;
  auto guard = co_await table_lock_.lock();
  if (!guard.ok()) co_return ids;
  for (const auto& e : table_) ids.push_back(e.id);
  co_return ids;
}

boost::asio::awaitable<void> NatsConnection::unsubscribe(SubscriptionId id) {
  std::optional<NatsFeedEntry> found;
  {
    auto guard = co_await table_lock_.lock();
    if (!guard.ok()) co_return;
    for (auto it = table_.begin(); it != table_.end(); ++it) {
      if (it->id == id) {
        found = std::move(*it);
        table_.erase(it);
        break;
      }
    }
  }
  if (found) co_await stop_feed(std::move(*found));
}

namespace {

// Deletes the feed's consumers: the first by its name, then, when that
// failed or the loop made others, every consumer named after it with "_".
void delete_feed_consumers(jsCtx* js, const std::string& stream, const std::string& base, unsigned generation) {
  if (delete_consumer(js, stream, base) && generation == 0) return;
  if (stream.empty() || stream.find_first_of("\t\n\f\r *.>") != std::string::npos) return;
  jsOptions o = api_options(kShortWaitMs);
  jsConsumerNamesList* list = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  if (js_ConsumerNames(&list, js, stream.c_str(), &o, &jerr) != NATS_OK || !list) return;
  std::vector<std::string> names;
  for (int i = 0; i < list->Count; ++i)
    if (is_remade_consumer_of(list->List[i], base)) names.emplace_back(list->List[i]);
  jsConsumerNamesList_Destroy(list);
  for (const auto& n : names) (void)delete_consumer(js, stream, n);
}

}  // namespace

boost::asio::awaitable<void> NatsConnection::stop_feed(NatsFeedEntry entry) {
  entry.control->stop.cancel();
  std::shared_ptr<FeedThread> thread(std::move(entry.thread));
  if (thread) {
    thread->stop();
    // The loop wakes within a poll; waiting for it means that no consumer
    // can be made again after the deletions below.
    auto join = [thread] { thread->join(); };
    (void)co_await rt::run_blocking(rt_, std::move(join));
  }
  if (!client_->js || !entry.stream || !entry.consumer) co_return;
  auto remove = [client = client_, stream = *entry.stream, base = *entry.consumer,
                 generation = entry.control->generation.load()] {
    delete_feed_consumers(client->js, stream, base, generation);
  };
  (void)co_await rt::run_blocking(rt_, std::move(remove));
}

boost::asio::awaitable<void> NatsConnection::close() {
  closed_.store(true);
  std::vector<NatsFeedEntry> taken;
  {
    auto guard = co_await table_lock_.lock();
    if (guard.ok()) taken.swap(table_);
  }
  for (auto& e : taken) co_await stop_feed(std::move(e));
  // Drain winds the subscriptions down and closes the connection in the
  // client's own threads; a short bound keeps a silent server from holding
  // the exit.
  auto drain = [client = client_] { (void)natsConnection_DrainTimeout(client->nc, kShortWaitMs); };
  (void)co_await rt::run_blocking(rt_, std::move(drain));
}

}  // namespace qv::brokers::nats
