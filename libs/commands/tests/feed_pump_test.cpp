// The feed pump against a scripted Feed, a clock the test moves and a window
// channel the test drains: batching, deadlines, stop marks, failures and the
// window going away.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <future>

#include "feed_channel.h"
#include "qv/brokers/schema_registry.h"
#include "qv/brokers/testing/fake_broker.h"
#include "qv/commands/feed_pump.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::commands;
using namespace std::chrono_literals;
using qv::brokers::BrokerMessage;
using qv::brokers::FeedStopMark;
using qv::commands::testing::FeedWindow;

namespace {

BrokerMessage message(std::uint64_t offset) {
  BrokerMessage m;
  m.body = "m" + std::to_string(offset);
  m.position.value = brokers::MessagePosition::Partitioned{0, offset};
  return m;
}

bool push(const brokers::FeedSender& s, brokers::FeedItem item) { return s.try_push(item); }

struct FeedPumpTest : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{2, 2}};
  rt::FakeClock fake_clock;
  rt::Clock* clock = &fake_clock;
  std::shared_ptr<brokers::testing::FakeBrokerConnection> connection =
      std::make_shared<brokers::testing::FakeBrokerConnection>();
  SubscriptionId id{"sub-1"};
  FeedStopMark mark;
  brokers::FeedSender sender;
  brokers::Feed feed;
  std::shared_ptr<FeedWindow> window;
  std::future<void> done;

  void SetUp() override {
    runtime.start();
    auto subscribed = qvtest::run_on(runtime, connection->subscribe(brokers::FeedStart{}, id, ObjectPath{{"orders"}}));
    ASSERT_TRUE(subscribed);
    feed = std::move(*subscribed);
    sender = *connection->sender(id);
  }
  void TearDown() override {
    sender.finish();
    if (window) window->go_away();
    if (done.valid()) done.wait();
    runtime.stop();
  }

  // Starts the pump; `room` sizes the window's send queue (0 takes
  // everything at once).
  void start(std::size_t room = 0, std::size_t largest = SIZE_MAX) {
    window = std::make_shared<FeedWindow>(room, largest);
    auto cache = brokers::open_schema_registry(runtime, std::nullopt, std::nullopt, TlsMode{});
    ASSERT_TRUE(cache);
    FeedTask task{id, std::move(feed), std::make_shared<ChannelFeedSink>(window), mark, connection, *cache};
    done =
        boost::asio::co_spawn(runtime.make_strand(), run_feed_pump(std::move(task), *clock), boost::asio::use_future);
  }
  void push_messages(std::uint64_t from, std::uint64_t n) {
    for (std::uint64_t i = from; i < from + n; ++i) ASSERT_TRUE(push(sender, message(i)));
  }
  bool finished() { return done.wait_for(60s) == std::future_status::ready; }

  static std::size_t batch_size(const Json& chunk) {
    EXPECT_EQ(chunk.find("feed")->as_string(), "messages");
    const Json* data = chunk.find("data");
    return data && data->find("messages") ? data->find("messages")->as_array().size() : 0;
  }
  static std::string end_of(const Json& chunk) {
    EXPECT_EQ(chunk.find("feed")->as_string(), "ended");
    return write_json(*chunk.find("data"));
  }
};

}  // namespace

TEST_F(FeedPumpTest, SixtyFiveReadyMessagesArriveAsSixtyFourThenOneAtTheDeadline) {
  push_messages(0, 65);
  start();
  ASSERT_TRUE(window->wait_for(1));
  // The 65th opened the next batch, which waits for its deadline.
  ASSERT_TRUE(fake_clock.wait_for_sleepers(1));
  auto seen = window->all();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(batch_size(seen[0]), 64u);
  const auto& first = seen[0].find("data")->find("messages")->as_array();
  EXPECT_EQ(write_json(*first.front().find("position")), R"({"at":"partitioned","partition":0,"offset":"0"})");
  fake_clock.advance(99ms);
  EXPECT_EQ(window->all().size(), 1u);
  fake_clock.advance(1ms);
  ASSERT_TRUE(window->wait_for(2));
  EXPECT_EQ(batch_size(window->all()[1]), 1u);
}

TEST_F(FeedPumpTest, AnIdleFeedSendsNothingAndSetsNoTimer) {
  start();
  // The pump waits for a first message with no deadline at all.
  fake_clock.advance(1h);
  EXPECT_EQ(fake_clock.sleepers(), 0u);
  EXPECT_EQ(window->sent(), 0u);
  // Ending it by itself: nobody asked.
  sender.finish();
  ASSERT_TRUE(finished());
  auto seen = window->all();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(
      end_of(seen[0]),
      R"({"subscriptionId":"sub-1","stop":"failed","error":{"kind":"Internal","data":{"message":"this feed ended without anybody asking it to"}}})");
  EXPECT_TRUE(window->ended());
}

// Three messages gathering under their deadline when somebody ends the feed:
// they arrive first, then the end the stop mark names.
void expect_stop(FeedPumpTest& t, std::uint8_t mark, const char* stop) {
  t.push_messages(0, 3);
  t.start();
  ASSERT_TRUE(t.fake_clock.wait_for_sleepers(1));
  t.mark.set(mark);
  t.sender.finish();
  ASSERT_TRUE(t.finished());
  auto seen = t.window->all();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(FeedPumpTest::batch_size(seen[0]), 3u);
  EXPECT_EQ(FeedPumpTest::end_of(seen[1]),
            std::string(R"({"subscriptionId":"sub-1","stop":")") + stop + R"(","error":null})");
}

TEST_F(FeedPumpTest, UnsubscribedAfterTheGatheredMessages) {
  expect_stop(*this, FeedStopMark::kUnsubscribed, "unsubscribed");
}

TEST_F(FeedPumpTest, ClosedAfterTheGatheredMessages) { expect_stop(*this, FeedStopMark::kClosed, "closed"); }

TEST_F(FeedPumpTest, ABrokerErrorFollowsTheMessagesBeforeIt) {
  push_messages(0, 2);
  ASSERT_TRUE(push(sender, brokers::FeedItem(err(AppError::connection("partition leader went away", true)))));
  push_messages(2, 1);
  start();
  ASSERT_TRUE(finished());
  auto seen = window->all();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(batch_size(seen[0]), 2u);
  EXPECT_EQ(
      end_of(seen[1]),
      R"({"subscriptionId":"sub-1","stop":"failed","error":{"kind":"Connection","data":{"message":"partition leader went away","retriable":true}}})");
}

// A batch of bodies written six bytes a byte (control bytes) would make one
// message far larger than a result's chunk: it goes as several batches of
// the feed, every message once and in order, each within the bound but for
// its last message.
TEST_F(FeedPumpTest, AWideBatchGoesAsSeveralWithinTheBound) {
  for (std::uint64_t i = 0; i < 64; ++i) {
    BrokerMessage m = message(i);
    m.body = std::string(65536, '\x01');
    ASSERT_TRUE(push(sender, std::move(m)));
  }
  sender.finish();
  start();
  ASSERT_TRUE(finished());
  auto seen = window->all();
  ASSERT_GT(seen.size(), 3u);
  std::uint64_t next = 0;
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_LT(write_json(seen[i]).size(), kFeedTextBytes + 400'000) << "batch " << i;
    for (const auto& m : seen[i].find("data")->find("messages")->as_array()) {
      EXPECT_EQ(m.find("position")->find("offset")->as_string(), std::to_string(next++));
      EXPECT_EQ(m.find("body")->as_string(), std::string(65536, '\x01'));
    }
  }
  EXPECT_EQ(next, 64u);
  EXPECT_EQ(seen.back().find("feed")->as_string(), "ended");
}

// One message larger than the window's socket takes (a key of megabytes)
// never goes: the feed ends with the sentence that says so, on the channel
// that goes on, instead of waiting for room that never comes, and the pump
// unsubscribes.
TEST_F(FeedPumpTest, AMessageTooLargeForTheWindowEndsTheFeedSayingSo) {
  BrokerMessage m = message(0);
  m.key = std::string(2 << 20, 'k');
  ASSERT_TRUE(push(sender, std::move(m)));
  sender.finish();
  start(0, 1 << 20);
  ASSERT_TRUE(finished());
  auto seen = window->all();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(end_of(seen[0]), R"({"subscriptionId":"sub-1","stop":"failed","error":{"kind":"Internal","data":)"
                             R"({"message":"feed channel: a message too large for this window"}}})");
  EXPECT_EQ(connection->unsubscribe_calls(), 1);
}

TEST_F(FeedPumpTest, AWindowThatGoesAwayUnsubscribesAndGetsNothingMore) {
  start(1);
  push_messages(0, 64);
  ASSERT_TRUE(window->wait_for(1));
  window->go_away();
  push_messages(64, 64);
  ASSERT_TRUE(finished());
  EXPECT_EQ(connection->unsubscribe_calls(), 1);
  EXPECT_FALSE(connection->sender(id));
  EXPECT_EQ(window->sent(), 1u);
}

TEST_F(FeedPumpTest, ASlowWindowHoldsThePumpAndTheFeedBehindIt) {
  // Room for one message: the second batch waits for the window, and
  // meanwhile the pump reads nothing more off the feed.
  start(1);
  push_messages(0, 128);
  ASSERT_TRUE(window->wait_for(1));
  ASSERT_TRUE(window->wait_for_waiting_sender());
  // The feed's bound is all that is held: it fills, and then refuses.
  push_messages(128, brokers::kFeedCapacity);
  EXPECT_FALSE(push(sender, message(999)));
  EXPECT_EQ(window->sent(), 1u);
  window->take(1);
  ASSERT_TRUE(window->wait_for(2));
  window->take();
  ASSERT_TRUE(window->wait_for(3));
  for (const auto& chunk : window->all()) EXPECT_EQ(batch_size(chunk), 64u);
}

TEST_F(FeedPumpTest, AnAbortedTaskStopsWithoutAChunk) {
  window = std::make_shared<FeedWindow>();
  auto cache = brokers::open_schema_registry(runtime, std::nullopt, std::nullopt, TlsMode{});
  ASSERT_TRUE(cache);
  FeedTask task{id, std::move(feed), std::make_shared<ChannelFeedSink>(window), mark, connection, *cache};
  rt::CancelSignal abort;
  rt::spawn(runtime, run_feed_pump(std::move(task), *clock), abort);
  push_messages(0, 3);
  // Gathering under its deadline when the abort comes.
  ASSERT_TRUE(fake_clock.wait_for_sleepers(1));
  abort.cancel();
  ASSERT_TRUE(window->wait_for_end());
  EXPECT_EQ(window->sent(), 0u);
}

TEST_F(FeedPumpTest, OneMessageOnAQuietTopicArrivesAloneOnTheRealClock) {
  clock = &rt::system_clock();
  start();
  push_messages(0, 1);
  ASSERT_TRUE(window->wait_for(1));
  EXPECT_EQ(batch_size(window->all()[0]), 1u);
}
