#include "connection.h"

#include <boost/asio/post.hpp>

#include "feed_loop.h"
#include "qv/broker_kafka/positions.h"
#include "qv/broker_kafka/messages.h"
#include "qv/brokers/messages.h"
#include "qv/runtime/task.h"

namespace qv::broker_kafka {

namespace {

AppError closed_error() { return AppError::internal(std::string(brokers::kClosedText)); }

AppError client_error(const ClientFailure& f) { return AppError::connection(f.words, true); }

AppError lost_job(const rt::TaskError& e) {
  return e.kind == rt::TaskError::Kind::cancelled ? AppError::cancelled()
                                                  : AppError::internal(std::string(kUnexpectedText));
}

int allowed_ms(const ClientSettings& s) { return static_cast<int>(std::max<long long>(s.time_allowed.count(), 1)); }

// What a start resolves before any thread runs.
struct Resolved {
  std::vector<PartitionStart> starts;
};

}  // namespace

KafkaConnection::KafkaConnection(rt::Runtime& runtime, ClientSettings settings, Handle client)
    : runtime_(runtime), settings_(std::move(settings)), client_(client.release(), HandleRelease{}) {}

KafkaConnection::~KafkaConnection() = default;

brokers::BrokerCapabilities KafkaConnection::capabilities() const { return {brokers::all_broker_duties(), false}; }

bool KafkaConnection::is_closed() const { return closed_.load(); }

void KafkaConnection::let_go(FeedRecord record) {
  for (auto& t : record.tasks) t.stop();
  if (record.tasks.empty()) return;
  auto tasks = std::make_shared<std::vector<brokers::FeedThread>>(std::move(record.tasks));
  boost::asio::post(runtime_.blocking_executor(), [tasks] {
    for (auto& t : *tasks) t.join();
  });
}

boost::asio::awaitable<void> KafkaConnection::close() {
  closed_.store(true);
  std::vector<FeedRecord> taken;
  {
    auto guard = co_await table_lock_.lock();
    if (guard.ok()) taken.swap(table_);
  }
  for (auto& record : taken) let_go(std::move(record));
}

boost::asio::awaitable<void> KafkaConnection::unsubscribe(SubscriptionId id) {
  auto guard = co_await table_lock_.lock();
  if (!guard.ok()) co_return;
  auto found = std::find_if(table_.begin(), table_.end(), [&](const FeedRecord& r) { return r.id == id; });
  if (found == table_.end()) co_return;
  FeedRecord record = std::move(*found);
  table_.erase(found);
  let_go(std::move(record));
}

boost::asio::awaitable<std::vector<SubscriptionId>> KafkaConnection::feeds() {
  std::vector<SubscriptionId> ids;
  auto guard = co_await table_lock_.lock();
  if (!guard.ok()) co_return ids;
  for (const auto& r : table_) ids.push_back(r.id);
  co_return ids;
}

brokers::Answer<std::vector<brokers::BrokerMessage>> KafkaConnection::get(ObjectPath, std::uint32_t) {
  if (closed_.load()) co_return err(closed_error());
  co_return err(AppError::internal(std::string(kGetText)));
}

brokers::Answer<std::optional<std::uint64_t>> KafkaConnection::lag(SubscriptionId id) {
  if (closed_.load()) co_return err(closed_error());
  auto guard = co_await table_lock_.lock();
  if (!guard.ok()) co_return err(AppError::cancelled());
  auto found = std::find_if(table_.begin(), table_.end(), [&](const FeedRecord& r) { return r.id == id; });
  if (found == table_.end()) co_return std::optional<std::uint64_t>{};
  std::vector<std::int64_t> values;
  for (const auto& counter : found->lags) values.push_back(counter->load());
  co_return std::optional<std::uint64_t>{sum_lags(values)};
}

brokers::Answer<std::vector<TreeNode>> KafkaConnection::children(ObjectPath path) {
  if (closed_.load()) co_return err(closed_error());
  if (auto refusal = check_tree_path(path)) co_return err(*refusal);
  auto client = client_;
  const int timeout = allowed_ms(settings_);
  auto listed = co_await rt::run_blocking(runtime_, [client, timeout] { return list_topics(client.get(), timeout); });
  if (!listed) co_return err(lost_job(listed.error()));
  if (!*listed) co_return err(client_error(listed->error()));
  co_return tree_level(path, **listed);
}

brokers::Answer<brokers::Feed> KafkaConnection::subscribe(brokers::FeedStart from, SubscriptionId id, ObjectPath path) {
  if (closed_.load()) co_return err(closed_error());
  auto target = read_feed_path(path);
  if (!target) co_return err(target.error());
  if (std::holds_alternative<brokers::FeedStart::Offset>(from.value) && !target->partition)
    co_return err(AppError::internal(std::string(kOffsetNeedsPartitionText)));

  // Listing, choosing and asking each partition's offsets, one partition
  // after another: blocking client calls, each bounded by the time allowed.
  auto client = client_;
  const int timeout = allowed_ms(settings_);
  auto resolved =
      co_await rt::run_blocking(runtime_, [client, timeout, t = *target, from]() -> Result<Resolved, AppError> {
        auto topics = list_topics(client.get(), timeout);
        if (!topics) return err(client_error(topics.error()));
        auto partitions = choose_partitions(t, *topics);
        if (!partitions) return err(partitions.error());
        Resolved r;
        for (auto p : *partitions) {
          auto marks = query_watermarks(client.get(), t.topic, p, timeout);
          if (!marks) return err(client_error(marks.error()));
          auto start = start_offset(from, marks->earliest, marks->latest);
          if (!start) return err(start.error());
          auto counter = std::make_shared<std::atomic<std::int64_t>>(partition_lag(marks->latest, *start));
          r.starts.push_back(PartitionStart{p, *start, std::move(counter)});
        }
        return r;
      });
  if (!resolved) co_return err(lost_job(resolved.error()));
  if (!*resolved) co_return err(resolved->error());

  FeedRecord record{id, {}, {}};
  for (const auto& s : (*resolved)->starts) record.lags.push_back(s.lag);
  auto [feed, sender] = brokers::make_feed();
  if ((*resolved)->starts.empty()) {
    sender.finish();
  } else {
    auto settings = settings_;
    auto started = co_await rt::run_blocking(
        runtime_, [settings, topic = target->topic, starts = std::move((*resolved)->starts), sender]() mutable {
          return start_feed_loop(settings, topic, std::move(starts), std::move(sender));
        });
    if (!started) co_return err(lost_job(started.error()));
    if (!*started) co_return err(started->error());
    record.tasks.push_back(std::move(**started));
  }
  // The sender now lives with the loop alone: the feed ends when it does.
  sender = brokers::FeedSender();

  auto guard = co_await table_lock_.lock();
  if (!guard.ok()) {
    let_go(std::move(record));
    co_return err(AppError::cancelled());
  }
  if (closed_.load()) {
    let_go(std::move(record));
    co_return err(closed_error());
  }
  table_.push_back(std::move(record));
  co_return std::move(feed);
}

}  // namespace qv::broker_kafka
