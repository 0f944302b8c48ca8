// The registry of open broker connections and the driver table, over the
// fake broker connection.
#include <gtest/gtest.h>

#include "qv/brokers/registry.h"
#include "qv/brokers/testing/fake_broker.h"
#include "qv/brokers/messages.h"
#include "qv/driver/testing/run_now.h"

using namespace qv;
using namespace qv::brokers;
using qv::brokers::testing::FakeBrokerConnection;

namespace {

std::string internal_text(const AppError& e) {
  auto* i = std::get_if<AppError::Internal>(&e.value);
  return i ? i->message : "not internal";
}

struct Opened {
  std::shared_ptr<BrokerRegistry> registry = std::make_shared<BrokerRegistry>();
  std::shared_ptr<FakeBrokerConnection> fake = std::make_shared<FakeBrokerConnection>();
  std::vector<FeedRecord> records;

  explicit Opened(std::vector<std::string> feeds = {}) {
    for (auto& f : feeds) records.push_back(FeedRecord{SubscriptionId{f}, {}, {}});
    OpenBroker info;
    info.connection_id = ConnectionId{"b1"};
    auto g = registry->lock_broker_registry();
    (*g)->emplace("b1", OpenBrokerEntry{info, records, fake, nullptr});
  }
};

void poison(BrokerRegistry& registry) {
  try {
    auto g = registry.lock_broker_registry();
    throw std::runtime_error("a fault while the registry is held");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

TEST(BrokerRegistry, FindsAnOpenConnectionByItsExactIdAndNothingElse) {
  Opened o;
  auto found = o.registry->find_open_broker("b1");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->get(), o.fake.get());
  for (std::string_view other : {"B1", "b1 ", "b", ""}) {
    auto missing = o.registry->find_open_broker(other);
    ASSERT_FALSE(missing.ok()) << other;
    EXPECT_EQ(internal_text(missing.error()), kNotOpenText);
    EXPECT_FALSE(o.registry->find_open_broker_handle(other).ok());
  }
}

TEST(BrokerRegistry, ClosingAnIdThatIsNotOpenSucceedsAndChangesNothing) {
  Opened o;
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(run_now(o.registry->close_broker_connection("other")).ok());
  EXPECT_EQ(*o.registry->open_ids(), std::vector<std::string>{"b1"});
  EXPECT_EQ(o.fake->close_calls(), 0);
}

TEST(BrokerRegistry, ClosingMarksEveryFeedClosedBeforeTheConnectionClosesAndTakesTheEntryOut) {
  Opened o({"f1", "f2"});
  std::vector<std::uint8_t> marks_at_close;
  o.fake->on_close = [&] {
    for (auto& r : o.records) marks_at_close.push_back(r.stop_mark.value());
  };
  auto held = *o.registry->find_open_broker("b1");  // a command that found it just before
  auto feed = run_now(held->subscribe(FeedStart{}, SubscriptionId{"f1"}, ObjectPath{}));
  ASSERT_TRUE(feed.ok());

  ASSERT_TRUE(run_now(o.registry->close_broker_connection("b1")).ok());

  EXPECT_EQ(marks_at_close, (std::vector<std::uint8_t>{FeedStopMark::kClosed, FeedStopMark::kClosed}));
  for (auto& r : o.records) EXPECT_EQ(r.stop_mark.reason(), FeedStop::Closed);
  EXPECT_EQ(o.fake->close_calls(), 1);
  // The feed ended by the close, and the handle taken before still answers.
  EXPECT_EQ(feed->next_blocking(), std::nullopt);
  EXPECT_TRUE(held->is_closed());
  auto late = run_now(held->children(ObjectPath{}));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(internal_text(late.error()), kClosedText);
  // The feed tasks are let go, not aborted.
  for (auto& r : o.records) EXPECT_FALSE(r.task.abort_signal().is_cancelled());
  auto after = o.registry->find_open_broker("b1");
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(internal_text(after.error()), kNotOpenText);
  EXPECT_TRUE(run_now(o.registry->close_broker_connection("b1")).ok());
  EXPECT_EQ(o.fake->close_calls(), 1);
}

TEST(BrokerRegistry, APoisonedLockFailsEveryOperationAndClosesNothing) {
  Opened o;
  poison(*o.registry);
  auto expect_poisoned = [](const AppError& e) { EXPECT_EQ(internal_text(e), kRegistryPoisonedText); };
  auto locked = o.registry->lock_broker_registry();
  ASSERT_FALSE(locked.ok());
  expect_poisoned(locked.error());
  expect_poisoned(o.registry->find_open_broker("b1").error());
  expect_poisoned(o.registry->find_open_broker_handle("b1").error());
  expect_poisoned(o.registry->open_ids().error());
  auto closed = run_now(o.registry->close_broker_connection("b1"));
  ASSERT_FALSE(closed.ok());
  expect_poisoned(closed.error());
  EXPECT_EQ(o.fake->close_calls(), 0);
  EXPECT_FALSE(o.fake->is_closed());
}

TEST(BrokerRegistry, PruningDropsFinishedFeedsAndKeepsTheOthersInOrder) {
  std::vector<FeedRecord> records;
  for (auto id : {"a", "b", "c", "d"}) records.push_back(FeedRecord{SubscriptionId{id}, {}, {}});
  records[0].task.mark_finished();
  records[2].task.mark_finished();
  prune_finished_feeds(records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].subscription_id.value, "b");
  EXPECT_EQ(records[1].subscription_id.value, "d");
}

TEST(FeedStopMark, OnlyOneAndTwoNameAReason) {
  FeedStopMark mark;
  FeedStopMark shared = mark;
  EXPECT_EQ(mark.reason(), std::nullopt);
  shared.set(FeedStopMark::kUnsubscribed);
  EXPECT_EQ(mark.reason(), FeedStop::Unsubscribed);
  shared.set(FeedStopMark::kClosed);
  EXPECT_EQ(mark.reason(), FeedStop::Closed);
  shared.set(7);
  EXPECT_EQ(mark.reason(), std::nullopt);
}

namespace {
class OneKind final : public BrokerDriver {
 public:
  BrokerKind kind() const override { return BrokerKind::Nats; }
  BrokerCapabilities broker_capabilities() const override { return kind_capabilities(BrokerKind::Nats); }
  Answer<std::unique_ptr<BrokerConnection>> connect_broker(const BrokerConnectParams&,
                                                           std::optional<Transport>) const override {
    co_return std::make_unique<FakeBrokerConnection>();
  }
};
}  // namespace

TEST(BrokerDriverTable, AKindWithoutABackEndRefusesToOpenAndAnInstalledOneAnswers) {
  BrokerDriverTable table;
  auto missing = table.broker_driver_for(BrokerKind::Rabbit);
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(table.has_back_end(BrokerKind::Rabbit));
  BrokerConnectParams params;
  auto refused = run_now((*missing)->connect_broker(params, std::nullopt));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(internal_text(refused.error()), "this build has no client for RabbitMQ brokers");

  table.install(std::make_shared<OneKind>());
  EXPECT_TRUE(table.has_back_end(BrokerKind::Nats));
  auto nats = *table.broker_driver_for(BrokerKind::Nats);
  EXPECT_TRUE(run_now(nats->connect_broker(params, std::nullopt)).ok());
}

TEST(BrokerCapabilities, TheKindsAnswerWhatTheyCanDoBeforeAnyConnection) {
  const auto kafka = kind_capabilities(BrokerKind::Kafka);
  const auto rabbit = kind_capabilities(BrokerKind::Rabbit);
  const auto nats = kind_capabilities(BrokerKind::Nats);
  EXPECT_EQ(kafka.duties.size(), 5u);
  EXPECT_FALSE(kafka.slow_consumer_drops);
  EXPECT_EQ(rabbit.duties, std::vector<BrokerDuty>{BrokerDuty::Read});
  EXPECT_FALSE(rabbit.has(BrokerDuty::NonDestructiveRead));
  EXPECT_FALSE(rabbit.has(BrokerDuty::Lag));
  EXPECT_TRUE(nats.has(BrokerDuty::Topology));
  EXPECT_TRUE(nats.slow_consumer_drops);
  EXPECT_EQ(static_cast<int>(BrokerDuty::Lag), 3);
  EXPECT_EQ(static_cast<int>(BrokerDuty::Topology), 4);
}

TEST(BrokerBlockingJob, ACancelledJobAnswersCancelledAndAPanicTheRuntimesWords) {
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(lost_blocking_job(rt::TaskError::cancelled()).value));
  const rt::TaskError panic = rt::TaskError::panicked("bug");
  EXPECT_EQ(internal_text(lost_blocking_job(panic)), std::string(panic.text()));
}
