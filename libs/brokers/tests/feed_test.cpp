// The bounded feed between a back end's reading loop and its reader.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "qv/brokers/feed.h"
#include "qv/driver/testing/run_now.h"

using namespace qv;
using namespace qv::brokers;

namespace {

BrokerMessage message(std::string body, std::uint64_t offset = 0) {
  BrokerMessage m;
  m.body = std::move(body);
  m.position.value = MessagePosition::Partitioned{0, offset};
  return m;
}

std::uint64_t offset_of(const FeedItem& item) {
  return std::get<MessagePosition::Partitioned>(item->position.value).offset;
}

}  // namespace

TEST(Feed, ItemsComeOutInOrderAndTheFeedEndsAfterWhatWasQueued) {
  auto [feed, sender] = make_feed();
  for (std::uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(sender.push_blocking(message("x", i)).ok());
  ASSERT_TRUE(sender.push_blocking(err(AppError::connection("lost", true))).ok());
  sender.finish();
  EXPECT_FALSE(feed.ended());
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto item = feed.next_blocking();
    ASSERT_TRUE(item && item->ok());
    EXPECT_EQ(offset_of(*item), i);
  }
  auto error = feed.next_blocking();
  ASSERT_TRUE(error && !error->ok());
  EXPECT_EQ(feed.next_blocking(), std::nullopt);
  EXPECT_TRUE(feed.ended());
  EXPECT_EQ(sender.push_blocking(message("late")).error(), rt::WaitError::closed);
}

TEST(Feed, HoldsAtMostItsItemsAndItsBytesOfBodies) {
  struct Case {
    const char* what;
    std::size_t capacity, budget;
    std::vector<std::size_t> fill;  // body sizes that fit
    std::size_t refused;            // the next body size, which does not
  };
  const Case cases[] = {
      {"256 items", kFeedCapacity, kFeedByteBudget, std::vector<std::size_t>(256, 1), 0},
      {"bytes of bodies", 256, 10, {6, 4}, 1},
      {"a body passing the budget, behind another", 256, 10, {1}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [feed, sender] = make_feed(c.capacity, c.budget);
    for (auto n : c.fill) {
      FeedItem item = message(std::string(n, 'a'));
      ASSERT_TRUE(sender.try_push(item));
    }
    FeedItem refused = message(std::string(c.refused, 'b'));
    EXPECT_FALSE(sender.try_push(refused));
    EXPECT_TRUE(refused.ok() && refused->body);  // untouched
    ASSERT_TRUE(feed.try_next());
    // Taking the front makes room for it.
    EXPECT_TRUE(sender.try_push(refused));
  }
}

TEST(Feed, OneBodyLargerThanTheWholeBudgetPassesAloneIntoAnEmptyFeed) {
  auto [feed, sender] = make_feed(256, 10);
  FeedItem huge = message(std::string(100, 'h'));
  ASSERT_TRUE(sender.try_push(huge));
  EXPECT_EQ(feed.queued_bytes(), 100u);
  FeedItem small = message("s");
  EXPECT_FALSE(sender.try_push(small));
  auto taken = feed.try_next();
  ASSERT_TRUE(taken);
  EXPECT_EQ((*taken)->body->size(), 100u);
  EXPECT_EQ(feed.queued_bytes(), 0u);
  EXPECT_TRUE(sender.try_push(small));
}

TEST(Feed, AProducerHeldByAFullFeedGoesOnInOrderAsTheReaderTakes) {
  auto [feed, sender] = make_feed(1, kFeedByteBudget);
  constexpr std::uint64_t kCount = 200;
  std::thread producer([s = sender] {
    for (std::uint64_t i = 0; i < kCount; ++i)
      if (!s.push_blocking(message("m", i)).ok()) return;
  });
  sender = FeedSender();  // the producer's copy alone holds the feed open
  for (std::uint64_t i = 0; i < kCount; ++i) {
    auto item = feed.next_blocking();
    ASSERT_TRUE(item && item->ok());
    ASSERT_EQ(offset_of(*item), i);
  }
  producer.join();
}

TEST(Feed, DroppingTheFeedTellsAHeldProducerNobodyReads) {
  auto pair = make_feed(1, kFeedByteBudget);
  FeedSender sender = pair.sender;
  ASSERT_TRUE(sender.push_blocking(message("first")).ok());
  std::optional<Result<void, rt::WaitError>> second;
  std::thread producer([&] { second.emplace(sender.push_blocking(message("second"))); });
  { Feed gone = std::move(pair.feed); }
  producer.join();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->error(), rt::WaitError::closed);
  EXPECT_TRUE(sender.reader_gone());
  EXPECT_TRUE(sender.stopped().is_cancelled());
}

TEST(Feed, TheLastSenderCopyGoingEndsTheFeed) {
  auto pair = make_feed();
  Feed feed = std::move(pair.feed);
  {
    FeedSender a = std::move(pair.sender);
    FeedSender b = a;
    ASSERT_TRUE(b.push_blocking(message("kept")).ok());
    { FeedSender gone = std::move(a); }
    EXPECT_FALSE(b.stopped().is_cancelled());
  }
  auto item = feed.next_blocking();
  ASSERT_TRUE(item && item->ok());
  EXPECT_EQ(feed.next_blocking(), std::nullopt);
}

TEST(Feed, AnAwaitingReaderIsHandedWhatAProducerThreadPushes) {
  auto [feed, sender] = make_feed();
  std::thread producer([s = sender] {
    (void)s.push_blocking(message("a", 1));
    s.finish();
  });
  sender = FeedSender();
  auto got = run_now([&]() -> boost::asio::awaitable<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    while (auto item = co_await feed.next()) out.push_back(offset_of(*item));
    co_return out;
  }());
  producer.join();
  EXPECT_EQ(got, std::vector<std::uint64_t>{1});
}

TEST(Feed, ACancelledWaitAnswersCancelledAndTakesNothing) {
  auto [feed, sender] = make_feed();
  rt::CancelSignal cancel;
  cancel.cancel();
  ASSERT_TRUE(sender.push_blocking(message("kept", 7)).ok());
  auto cancelled = feed.next_blocking(cancel);
  ASSERT_TRUE(cancelled && !cancelled->ok());
  EXPECT_TRUE(std::holds_alternative<AppError::Cancelled>(cancelled->error().value));
  auto kept = feed.next_blocking();
  ASSERT_TRUE(kept && kept->ok());
  EXPECT_EQ(offset_of(*kept), 7u);
}

TEST(FeedThread, RunsTheLoopOnAThreadOfItsOwnUntilAskedToStop) {
  std::atomic<bool> saw_stop{false};
  std::thread::id loop_thread;
  {
    FeedThread t("qv-feed-test", [&](std::stop_token stop) {
      loop_thread = std::this_thread::get_id();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      cv.wait(l, stop, [] { return false; });
      saw_stop = stop.stop_requested();
    });
    EXPECT_FALSE(t.finished() && !saw_stop);
    t.stop();
    t.join();
    EXPECT_TRUE(t.finished());
  }
  EXPECT_TRUE(saw_stop);
  EXPECT_NE(loop_thread, std::this_thread::get_id());
}

namespace {

std::vector<FeedItem> run_of(std::uint64_t first, std::uint64_t count, std::size_t body_bytes = 1) {
  std::vector<FeedItem> run;
  for (std::uint64_t i = first; i < first + count; ++i) run.emplace_back(message(std::string(body_bytes, 'r'), i));
  return run;
}

// Waits until the feed holds `n` items (a producer thread has got that far).
void until_queued(const Feed& feed, std::size_t n) {
  while (feed.queued_items() != n) std::this_thread::yield();
}

}  // namespace

TEST(FeedRun, ARunGoesInWholeAndInOrderBetweenSinglePushes) {
  auto [feed, sender] = make_feed();
  ASSERT_TRUE(sender.push_blocking(message("x", 0)).ok());
  auto run = run_of(1, 5);
  run.emplace_back(err(AppError::connection("lost", true)));
  const auto pushed = sender.push_run_blocking(run);
  EXPECT_TRUE(pushed.status.ok());
  EXPECT_EQ(pushed.queued, 6u);
  ASSERT_TRUE(sender.push_blocking(message("x", 6)).ok());
  sender.finish();
  EXPECT_EQ(feed.queued_items(), 8u);
  for (std::uint64_t i = 0; i < 8; ++i) {
    auto item = feed.next_blocking();
    ASSERT_TRUE(item);
    if (i == 6) {
      EXPECT_FALSE(item->ok());
      continue;
    }
    ASSERT_TRUE(item->ok());
    EXPECT_EQ(offset_of(*item), i < 6 ? i : 6);
  }
  EXPECT_EQ(feed.next_blocking(), std::nullopt);
}

TEST(FeedRun, ARunLargerThanTheBoundsWaitsForTheReaderAndNeverPassesThem) {
  struct Case {
    const char* what;
    std::size_t capacity, budget, body;
  };
  const Case cases[] = {
      {"items", 4, kFeedByteBudget, 1},
      {"bytes of bodies", 256, 250, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [feed, sender] = make_feed(c.capacity, c.budget);
    constexpr std::uint64_t kCount = 50;
    std::optional<FeedRunPushed> pushed;
    std::thread producer([&, s = sender] {
      auto run = run_of(0, kCount, c.body);
      pushed.emplace(s.push_run_blocking(run));
    });
    sender = FeedSender();  // the producer's copy alone holds the feed open
    for (std::uint64_t i = 0; i < kCount; ++i) {
      ASSERT_LE(feed.queued_items(), c.capacity);
      ASSERT_LE(feed.queued_bytes(), c.budget);
      auto item = feed.next_blocking();
      ASSERT_TRUE(item && item->ok());
      ASSERT_EQ(offset_of(*item), i);
    }
    producer.join();
    EXPECT_EQ(feed.next_blocking(), std::nullopt);
    ASSERT_TRUE(pushed);
    EXPECT_TRUE(pushed->status.ok());
    EXPECT_EQ(pushed->queued, kCount);
  }
}

TEST(FeedRun, ARunStoppedInTheMiddleAnswersHowManyWentIn) {
  enum class Stop { reader_drops, producer_finishes, cancelled };
  for (const Stop how : {Stop::reader_drops, Stop::producer_finishes, Stop::cancelled}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto pair = make_feed(4, kFeedByteBudget);
    FeedSender sender = pair.sender;
    rt::CancelSignal cancel;
    std::optional<FeedRunPushed> pushed;
    std::thread producer([&] {
      auto run = run_of(0, 10);
      pushed.emplace(sender.push_run_blocking(run, cancel));
    });
    // Four went in under one lock, and the fifth waits for room.
    until_queued(pair.feed, 4);
    switch (how) {
      case Stop::reader_drops: {
        Feed gone = std::move(pair.feed);
      } break;
      case Stop::producer_finishes: pair.sender.finish(); break;
      case Stop::cancelled: cancel.cancel(); break;
    }
    producer.join();
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->queued, 4u);
    EXPECT_EQ(pushed->status.error(), how == Stop::cancelled ? rt::WaitError::cancelled : rt::WaitError::closed);
    if (how == Stop::reader_drops) continue;
    // What went in stays, in order.
    for (std::uint64_t i = 0; i < 4; ++i) {
      auto item = pair.feed.try_next();
      ASSERT_TRUE(item && item->ok());
      EXPECT_EQ(offset_of(*item), i);
    }
    EXPECT_EQ(pair.feed.try_next(), std::nullopt);
    if (how == Stop::producer_finishes) {
      EXPECT_TRUE(pair.feed.ended());
      continue;
    }
    // After a cancel the feed goes on.
    auto rest = run_of(4, 2);
    EXPECT_TRUE(sender.push_run_blocking(rest).status.ok());
    for (std::uint64_t i = 4; i < 6; ++i) {
      auto item = pair.feed.try_next();
      ASSERT_TRUE(item && item->ok());
      EXPECT_EQ(offset_of(*item), i);
    }
  }
}

TEST(FeedRun, ARunIntoAClosedFeedOrUnderAFiredCancelQueuesNothing) {
  auto [feed, sender] = make_feed();
  rt::CancelSignal fired;
  fired.cancel();
  auto run = run_of(0, 3);
  auto cancelled = sender.push_run_blocking(run, fired);
  EXPECT_EQ(cancelled.queued, 0u);
  EXPECT_EQ(cancelled.status.error(), rt::WaitError::cancelled);
  EXPECT_EQ(feed.queued_items(), 0u);
  { Feed gone = std::move(feed); }
  auto closed = sender.push_run_blocking(run);
  EXPECT_EQ(closed.queued, 0u);
  EXPECT_EQ(closed.status.error(), rt::WaitError::closed);
  auto nowhere = FeedSender().push_run_blocking(run);
  EXPECT_EQ(nowhere.status.error(), rt::WaitError::closed);
}

namespace {

// A producer that makes items on the reader's thread, `per_pull` at a time,
// numbering them on from 0, and says on which thread it was asked.
struct CountingRefill {
  std::uint64_t next = 0;
  std::size_t per_pull = 3;
  int pulls = 0;
  int waits = 0;
  std::thread::id asked_on;
};

void set_counting_refill(const FeedSender& sender, CountingRefill& r) {
  sender.set_refill(FeedRefill{[&r, sender] {
                                 ++r.pulls;
                                 r.asked_on = std::this_thread::get_id();
                                 auto run = run_of(r.next, r.per_pull);
                                 r.next += sender.try_push_run(run);
                               },
                               [&r] { ++r.waits; }});
}

}  // namespace

TEST(FeedRefill, AReaderFindingTheFeedEmptyHasItsProducerMakeItemsOnItsOwnThread) {
  auto [feed, sender] = make_feed();
  CountingRefill r;
  set_counting_refill(sender, r);
  // Blocking, non-blocking and awaiting readers alike; one pull per empty
  // feed, and what it made comes out in order before the next pull.
  for (std::uint64_t i = 0; i < 3; ++i) {
    auto item = feed.next_blocking();
    ASSERT_TRUE(item && item->ok());
    EXPECT_EQ(offset_of(*item), i);
  }
  EXPECT_EQ(r.pulls, 1);
  auto taken = feed.try_next();
  ASSERT_TRUE(taken && taken->ok());
  EXPECT_EQ(offset_of(*taken), 3u);
  EXPECT_EQ(r.pulls, 2);
  auto got = run_now([&]() -> boost::asio::awaitable<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    for (int i = 0; i < 5; ++i) out.push_back(offset_of(*co_await feed.next()));
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<std::uint64_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(r.pulls, 3);
  EXPECT_EQ(r.waits, 0);
  EXPECT_EQ(r.asked_on, std::this_thread::get_id());
}

TEST(FeedRefill, APullThatFindsNothingLetsTheReaderWaitForTheProducersThread) {
  auto [feed, sender] = make_feed();
  CountingRefill r;
  r.per_pull = 0;
  std::promise<void> reader_waits;
  sender.set_refill(FeedRefill{[&r] { ++r.pulls; }, [&reader_waits] { reader_waits.set_value(); }});
  std::thread producer([s = sender, told = reader_waits.get_future()]() mutable {
    told.wait();
    (void)s.push_blocking(message("late", 42));
  });
  auto item = feed.next_blocking();
  producer.join();
  ASSERT_TRUE(item && item->ok());
  EXPECT_EQ(offset_of(*item), 42u);
  EXPECT_EQ(r.pulls, 1);
  // Nothing ready and nobody waiting: a look that finds nothing.
  EXPECT_EQ(feed.try_next(), std::nullopt);
  EXPECT_EQ(r.pulls, 2);
}

TEST(FeedRefill, ARunPushedWithoutWaitingQueuesWhatFitsNowAndLeavesTheRest) {
  struct Case {
    const char* what;
    std::size_t capacity, budget;
    std::vector<std::size_t> bodies;
    std::size_t queued;
  };
  const Case cases[] = {
      {"all fit", 8, 100, {1, 1, 1}, 3},
      {"items", 2, 100, {1, 1, 1}, 2},
      {"bytes", 8, 10, {6, 4, 1}, 2},
      {"a body past the budget, into an empty feed", 8, 10, {11, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [feed, sender] = make_feed(c.capacity, c.budget);
    std::vector<FeedItem> run;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) run.emplace_back(message(std::string(c.bodies[i], 'b'), i));
    EXPECT_EQ(sender.try_push_run(run), c.queued);
    EXPECT_EQ(feed.queued_items(), c.queued);
    for (std::size_t i = c.queued; i < run.size(); ++i) EXPECT_EQ(run[i]->body->size(), c.bodies[i]);
    for (std::size_t i = 0; i < c.queued; ++i) EXPECT_EQ(offset_of(*feed.try_next()), i);
  }
  auto [feed, sender] = make_feed();
  sender.finish();
  auto late = run_of(0, 2);
  EXPECT_EQ(sender.try_push_run(late), 0u);
}

TEST(FeedRefill, AnEndedFeedLetsGoOfItsRefillAndAsksItNoMore) {
  auto [feed, sender] = make_feed();
  auto held = std::make_shared<int>(0);
  int pulls = 0;
  sender.set_refill(FeedRefill{[held, &pulls] { ++pulls; }, [held] {}});
  EXPECT_GT(held.use_count(), 1);
  sender.finish();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(feed.next_blocking(), std::nullopt);
  EXPECT_EQ(feed.try_next(), std::nullopt);
  EXPECT_EQ(pulls, 0);
  sender.set_refill(FeedRefill{[held] {}, [held] {}});
  EXPECT_EQ(held.use_count(), 1);
}
