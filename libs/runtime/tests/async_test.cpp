// The primitives used from coroutines on a running Runtime.
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/channel.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/reply.h"
#include "qv/runtime/task.h"
#include "support.h"

namespace qv::rt {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using test::eventually;
using test::FaultRecorder;
using test::ready;
using test::run;
using test::start;

// ---- Runtime ---------------------------------------------------------------

TEST(RuntimeCore, WorkersAreNamedAndStopJoinsThem) {
  Runtime rt({2, 1});
  EXPECT_FALSE(rt.running());
  rt.start();
  rt.start();
  EXPECT_TRUE(rt.running());
  std::promise<std::string> name;
  asio::post(rt.executor(), [&] { name.set_value(current_thread_name()); });
  EXPECT_TRUE(name.get_future().get().starts_with("qv-io-"));
  rt.stop();
  EXPECT_FALSE(rt.running());
  rt.stop();
}

TEST(RuntimeCore, AThrowingHandlerIsReportedAndTheWorkerCarriesOn) {
  FaultRecorder rec;
  Runtime rt({1, 1});
  rt.start();
  asio::post(rt.executor(), [] { throw IndexOutOfBounds(3, 1); });
  ASSERT_TRUE(rec.wait_for(1));
  EXPECT_EQ(rec.faults()[0].fault_class, "indexOutOfBounds");
  std::promise<void> alive;
  asio::post(rt.executor(), [&] { alive.set_value(); });
  EXPECT_EQ(alive.get_future().wait_for(60s), std::future_status::ready);
}

TEST(RuntimeCore, WorkQueuedTogetherOnAWorkerStillRunsSideBySide) {
  // A strand queues itself as a continuation of the worker that fed it, but
  // work waiting behind a busy worker is still taken by another: here the
  // first strand holds its worker until the second has run, which it can
  // only do on the other worker.
  Runtime rt({2, 1});
  rt.start();
  std::latch second_ran(1);
  std::promise<void> both;
  auto first = rt.make_strand();
  auto second = rt.make_strand();
  asio::post(rt.executor(), [&] {
    asio::post(first, [&] {
      second_ran.wait();
      both.set_value();
    });
    asio::post(second, [&] { second_ran.count_down(); });
  });
  EXPECT_EQ(both.get_future().wait_for(60s), std::future_status::ready);
  rt.stop();
}

// ---- run_blocking ----------------------------------------------------------

class RuntimeBlocking : public test::RuntimeFixture {};

TEST_F(RuntimeBlocking, AnswersTheValueFromAPoolThread) {
  auto r = run(rt, run_blocking(rt, [] { return current_thread_name(); }));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "qv-blocking");
  int side = 0;
  auto v = run(rt, run_blocking(rt, [&side] { side = 7; }));
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(side, 7);
  // A move-only value travels back.
  auto p = run(rt, run_blocking(rt, [] { return std::make_unique<int>(3); }));
  EXPECT_EQ(**p, 3);
}

TEST_F(RuntimeBlocking, APanicIsCaughtClassifiedAndReported) {
  FaultRecorder rec;
  auto r = run(rt, run_blocking(rt, []() -> int { return std::vector<int>{}.at(1); }));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_panicked());
  EXPECT_EQ(r.error().text(), "a background task panicked");
  EXPECT_EQ(r.error().fault_class, "indexOutOfBounds");
  ASSERT_EQ(rec.faults().size(), 1u);
  EXPECT_EQ(rec.faults()[0].fault_class, "indexOutOfBounds");
  EXPECT_EQ(rec.faults()[0].thread, "qv-blocking");
}

TEST(RuntimeBlockingCancel, AJobCancelledBeforeItStartsNeverRuns) {
  Runtime rt({2, 1});  // one blocking thread, kept busy below
  rt.start();
  std::latch release(1);
  std::atomic<bool> busy_started{false}, second_ran{false};
  auto busy = start(rt, run_blocking(rt, [&] {
                      busy_started = true;
                      release.wait();
                    }));
  ASSERT_TRUE(eventually([&] { return busy_started.load(); }));
  CancelSignal cancel;
  auto second = start(rt, run_blocking(
                              rt, [&] { second_ran = true; }, cancel));
  cancel.cancel();
  auto r = test::get(second);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "a background task was cancelled");
  release.count_down();
  EXPECT_TRUE(test::get(busy).ok());
  // The pool has drained once a later job has run.
  EXPECT_TRUE(run(rt, run_blocking(rt, [] { return 1; })).ok());
  EXPECT_FALSE(second_ran);
}

// Statement workers that wait on their consumer fill their own room; work
// of the blocking pool runs beside them whatever their number.
TEST(RuntimeStatementRoom, HeldStatementWorkersLeaveTheBlockingPoolFree) {
  Runtime rt({2, 1, 2});  // one blocking thread, two in the statement room
  rt.start();
  std::latch release(1);
  std::atomic<int> held{0};
  std::vector<std::future<std::optional<Result<std::string, TaskError>>>> workers;
  for (int i = 0; i < 5; ++i)
    workers.push_back(start(rt, run_statement_blocking(rt, [&] {
                              ++held;
                              release.wait();
                              return current_thread_name();
                            })));
  ASSERT_TRUE(eventually([&] { return held.load() == 2; }));
  // The room is full and three more wait for it: the pool still answers.
  auto pooled = run(rt, run_blocking(rt, [] { return current_thread_name(); }));
  ASSERT_TRUE(pooled.ok());
  EXPECT_EQ(*pooled, "qv-blocking");
  EXPECT_EQ(held.load(), 2);
  release.count_down();
  for (auto& w : workers) {
    auto r = test::get(w);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, "qv-statement");
  }
}

TEST_F(RuntimeBlocking, ACancelledWaitAnswersAtOnceWhileTheJobFinishesAlone) {
  auto release = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  CancelSignal cancel;
  auto f = start(rt, run_blocking(
                         rt,
                         [release, finished, started] {
                           *started = true;
                           release->wait();
                           *finished = true;
                           return 5;
                         },
                         cancel));
  ASSERT_TRUE(eventually([&] { return started->load(); }));
  cancel.cancel();
  auto r = test::get(f);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_cancelled());
  EXPECT_FALSE(*finished);
  release->count_down();
  EXPECT_TRUE(eventually([&] { return finished->load(); }));
}

TEST_F(RuntimeBlocking, AsioCancellationOfTheAwaitingTaskAnswersCancelled) {
  auto release = std::make_shared<std::latch>(1);
  auto [tx, rx] = make_reply<Result<int, TaskError>>();
  CancelSignal cancel;
  // The task does not pass the signal on: spawn turns it into Asio cancellation.
  spawn(
      rt,
      [](Runtime& rt, std::shared_ptr<std::latch> release,
         ReplySender<Result<int, TaskError>> tx) -> asio::awaitable<void> {
        auto job = [release] {
          release->wait();
          return 1;
        };
        tx.send(co_await run_blocking(rt, std::move(job)));
      }(rt, release, std::move(tx)),
      cancel);
  // Cancelling at once is fine too: either the job never starts or its wait is cut.
  cancel.cancel();
  auto r = rx.wait();
  release->count_down();
  ASSERT_TRUE(r.ok());
  ASSERT_FALSE(r->ok());
  EXPECT_TRUE(r->error().is_cancelled());
}

// ---- spawn -----------------------------------------------------------------

class RuntimeSpawn : public test::RuntimeFixture {};

TEST_F(RuntimeSpawn, FaultsStopAtTheBoundary) {
  FaultRecorder rec;
  spawn(rt, []() -> asio::awaitable<void> {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw ArithmeticOverflow("addition");
  }());
  spawn(rt, []() -> asio::awaitable<int> {
    throw std::bad_alloc();
    co_return 1;
  }());
  ASSERT_TRUE(rec.wait_for(2));
  std::vector<std::string_view> classes;
  for (const auto& f : rec.faults()) {
    classes.push_back(f.fault_class);
    EXPECT_TRUE(f.thread.starts_with("qv-io-")) << f.thread;
  }
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<std::string_view>{"arithmeticOverflow", "capacityOverflow"}));
  // The runtime carries on.
  EXPECT_EQ(run(rt, []() -> asio::awaitable<int> { co_return 4; }()), 4);
}

TEST_F(RuntimeSpawn, ACancelledTaskEndsQuietly) {
  FaultRecorder rec;
  FakeClock clock;
  CancelSignal cancel;
  auto [tx, rx] = make_reply<bool>();
  auto unwound = std::make_shared<std::atomic<bool>>(false);
  spawn(
      rt,
      [](FakeClock& clock, ReplySender<bool> tx, std::shared_ptr<std::atomic<bool>> unwound) -> asio::awaitable<void> {
        struct Mark {
          std::shared_ptr<std::atomic<bool>> flag;
          ~Mark() { *flag = true; }
        } mark{unwound};
        bool slept = co_await clock.sleep_for(1h);  // no signal given: Asio cancels it
        tx.send(slept);
        co_await clock.sleep_for(1h);  // a cancelled task's next await throws
        ADD_FAILURE() << "the task went on after its cancellation";
      }(clock, std::move(tx), unwound),
      cancel);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  cancel.cancel();
  EXPECT_EQ(rx.wait().value(), false);
  EXPECT_TRUE(eventually([&] { return unwound->load(); }));
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_TRUE(rec.faults().empty());
}

TEST_F(RuntimeSpawn, AnAlreadyCancelledSignalStartsNothing) {
  CancelSignal cancel;
  cancel.cancel();
  auto ran = std::make_shared<std::atomic<bool>>(false);
  spawn(
      rt,
      [](std::shared_ptr<std::atomic<bool>> ran) -> asio::awaitable<void> {
        *ran = true;
        co_return;
      }(ran),
      cancel);
  EXPECT_EQ(run(rt, []() -> asio::awaitable<int> { co_return 0; }()), 0);
  EXPECT_FALSE(*ran);
}

// ---- AsyncMutex ------------------------------------------------------------

class RuntimeAsyncMutexCo : public test::RuntimeFixture {};

asio::awaitable<void> take_and_note(AsyncMutex& m, std::vector<int>& order, int i, CancelSignal c = {}) {
  auto g = co_await m.lock(c);
  if (!g.ok()) co_return;
  order.push_back(i);  // the lock itself guards `order`
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

TEST_F(RuntimeAsyncMutexCo, CoroutinesAreServedFirstComeFirstServed) {
  AsyncMutex m;
  auto held = m.try_lock();
  std::vector<int> order;
  std::vector<std::future<void>> fs;
  for (int i = 0; i < 6; ++i) {
    fs.push_back(start(rt, take_and_note(m, order, i)));
    ASSERT_TRUE(eventually([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held->unlock();
  for (auto& f : fs) test::get(f);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(m.is_locked());
}

TEST_F(RuntimeAsyncMutexCo, ACancelledWaiterLeavesTheQueueAndNeverGetsTheLock) {
  AsyncMutex m;
  auto held = m.try_lock();
  std::vector<int> order;
  CancelSignal cancel_a;
  auto a = start(rt, take_and_note(m, order, 1, cancel_a));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  // B is cut off through Asio: its lock is raced with a signal that fires.
  CancelSignal stop_b;
  auto b = start(rt, [](AsyncMutex& m, CancelSignal stop) -> asio::awaitable<int> {
    auto r = co_await (m.lock() || stop.wait());
    co_return static_cast<int>(r.index());
  }(m, stop_b));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 2; }));
  auto c = start(rt, take_and_note(m, order, 3));
  ASSERT_TRUE(eventually([&] { return m.waiting() == 3; }));

  cancel_a.cancel();
  test::get(a);
  stop_b.cancel();
  EXPECT_EQ(test::get(b), 1);
  EXPECT_EQ(m.waiting(), 1u);
  held->unlock();
  test::get(c);
  EXPECT_EQ(order, (std::vector<int>{3}));
  EXPECT_FALSE(m.is_locked());
}

TEST_F(RuntimeAsyncMutexCo, ManyTasksCountUnderTheLock) {
  AsyncMutex m;
  long counter = 0;
  std::vector<std::future<void>> fs;
  for (int t = 0; t < 8; ++t)
    fs.push_back(start(rt, [](AsyncMutex& m, long& counter) -> asio::awaitable<void> {
      for (int i = 0; i < 200; ++i) {
        auto g = co_await m.lock();
        long seen = counter;
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        counter = seen + 1;
      }
    }(m, counter)));
  for (auto& f : fs) test::get(f);
  EXPECT_EQ(counter, 1600);
}

// ---- Channel ---------------------------------------------------------------

class RuntimeChannelCo : public test::RuntimeFixture {};

TEST_F(RuntimeChannelCo, AFullChannelHoldsTheProducingCoroutine) {
  Channel<int> ch(1);
  auto producer = start(rt, [](Channel<int>& ch) -> asio::awaitable<int> {
    int sent = 0;
    for (int i = 0; i < 3; ++i) {
      if (!(co_await ch.send(i)).ok()) break;
      ++sent;
    }
    ch.close();
    co_return sent;
  }(ch));
  for (int i = 0; i < 3; ++i) {
    // The producer is held until there is room.
    ASSERT_TRUE(eventually([&] { return ch.waiting_senders() == 1 || ready(producer); }));
    if (i < 2) {
      EXPECT_FALSE(ready(producer));
    }
    EXPECT_EQ(run(rt, ch.recv()).value(), i);
  }
  EXPECT_EQ(test::get(producer), 3);
  EXPECT_EQ(run(rt, ch.recv()).error(), WaitError::closed);
}

TEST_F(RuntimeChannelCo, CloseWakesAwaitingConsumersAndCancelLeavesTheQueue) {
  Channel<std::string> ch(4);
  // Each consumer is queued before the next starts, so the queue's order is known.
  auto c1 = start(rt, ch.recv());
  ASSERT_TRUE(eventually([&] { return ch.waiting_receivers() == 1; }));
  auto c2 = start(rt, ch.recv());
  ASSERT_TRUE(eventually([&] { return ch.waiting_receivers() == 2; }));
  CancelSignal cancel;
  auto c3 = start(rt, ch.recv(cancel));
  ASSERT_TRUE(eventually([&] { return ch.waiting_receivers() == 3; }));
  cancel.cancel();
  EXPECT_EQ(test::get(c3).error(), WaitError::cancelled);
  EXPECT_EQ(ch.waiting_receivers(), 2u);
  EXPECT_TRUE(ch.send_blocking("one").ok());  // handed to the first consumer
  EXPECT_EQ(test::get(c1).value(), "one");
  ch.close();
  EXPECT_EQ(test::get(c2).error(), WaitError::closed);
}

TEST_F(RuntimeChannelCo, ThreadsFeedCoroutines) {
  Channel<int> ch(2);
  auto sum = start(rt, [](Channel<int>& ch) -> asio::awaitable<long> {
    long s = 0;
    while (auto r = co_await ch.recv()) s += *r;
    co_return s;
  }(ch));
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&] {
      for (int i = 1; i <= 100; ++i) ASSERT_TRUE(ch.send_blocking(i).ok());
    });
  for (auto& t : ts) t.join();
  ch.close();
  EXPECT_EQ(test::get(sum), 3 * 5050);
}

TEST_F(RuntimeChannelCo, DestroyedPrimitivesReleaseTheirWaiters) {
  auto ch = std::make_unique<Channel<int>>(1);
  auto m = std::make_unique<AsyncMutex>();
  auto clock = std::make_unique<FakeClock>();
  auto held = m->try_lock();
  auto recv = start(rt, ch->recv());
  auto lock = start(rt, m->lock());
  auto sleep = start(rt, clock->sleep_for(1h));
  ASSERT_TRUE(eventually([&] { return ch->waiting_receivers() == 1 && m->waiting() == 1; }));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ch.reset();
  held->unlock();  // a guard must not outlive its mutex
  // The lock went to the waiter; take it back before the mutex goes.
  EXPECT_TRUE(test::get(lock).ok());
  m.reset();
  clock.reset();
  EXPECT_EQ(test::get(recv).error(), WaitError::closed);
  EXPECT_FALSE(test::get(sleep));
}

// ---- Reply, CancelSignal and clocks together --------------------------------

class RuntimeReplyCo : public test::RuntimeFixture {};

// An acknowledgement awaited for at most 30 s of the injected clock.
asio::awaitable<std::string> await_ack(ReplyReceiver<int> rx, Clock& clock) {
  auto r = co_await (rx.receive() || clock.sleep_for(30s));
  if (r.index() == 1) co_return "timed out";
  auto& got = std::get<0>(r);
  co_return got.ok() ? "ack " + std::to_string(*got) : std::string(to_text(got.error()));
}

TEST_F(RuntimeReplyCo, AnAcknowledgementArrivesBeforeItsDeadline) {
  FakeClock clock;
  auto [tx, rx] = make_reply<int>();
  auto f = start(rt, await_ack(std::move(rx), clock));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(29s);
  EXPECT_FALSE(ready(f));
  std::thread([tx = std::move(tx)]() mutable { tx.send(7); }).join();
  EXPECT_EQ(test::get(f), "ack 7");
  EXPECT_EQ(clock.sleepers(), 0u);  // the losing sleep withdrew
}

TEST_F(RuntimeReplyCo, AMissingAcknowledgementTimesOutWithoutRealWaiting) {
  FakeClock clock;
  auto [tx, rx] = make_reply<int>();
  auto f = start(rt, await_ack(std::move(rx), clock));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(30s);
  EXPECT_EQ(test::get(f), "timed out");
  EXPECT_FALSE(tx.send(1));  // the receiver is gone
}

TEST_F(RuntimeReplyCo, ADroppedSenderIsSeenAsClosed) {
  auto [tx, rx] = make_reply<int>();
  auto f = start(rt, rx.receive());
  { auto gone = std::move(tx); }
  EXPECT_EQ(test::get(f).error(), WaitError::closed);
}

class RuntimeClockCo : public test::RuntimeFixture {};

TEST_F(RuntimeClockCo, ATickerTicksOncePerAdvanceAndStopsOnCancel) {
  FakeClock clock;
  Channel<std::int64_t> ticks(8);
  CancelSignal stop;
  auto ticker = start(rt, [](Clock& clock, Channel<std::int64_t>& ticks, CancelSignal stop) -> asio::awaitable<int> {
    int n = 0;
    while (co_await clock.sleep_for(60s, stop)) {
      ++n;
      (void)co_await ticks.send(clock.unix_ms());
    }
    co_return n;
  }(clock, ticks, stop));
  const std::int64_t t0 = clock.unix_ms();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(59s);
    EXPECT_EQ(ticks.size(), 0u);
    clock.advance(1s);
    EXPECT_EQ(ticks.recv_blocking().value(), t0 + i * 60'000);
  }
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.cancel();
  EXPECT_EQ(test::get(ticker), 3);
}

TEST_F(RuntimeClockCo, SleepersWakeInDeadlineOrder) {
  FakeClock clock;
  auto strand = rt.make_strand();  // one strand: resumption follows wake order
  std::vector<int> order;
  std::vector<std::future<void>> fs;
  const int delays[] = {30, 10, 20, 10};
  for (int i = 0; i < 4; ++i) {
    fs.push_back(asio::co_spawn(
        strand,
        [](Clock& clock, std::vector<int>& order, int i, int d) -> asio::awaitable<void> {
          (void)co_await clock.sleep_for(std::chrono::seconds(d));
          order.push_back(i);
        }(clock, order, i, delays[i]),
        asio::use_future));
    ASSERT_TRUE(clock.wait_for_sleepers(i + 1));
  }
  // A sleeper counts from the moment it registers; let the strand finish the
  // step that put the last one to sleep.
  std::promise<void> idle;
  asio::post(strand, [&] { idle.set_value(); });
  idle.get_future().wait();
  EXPECT_EQ(clock.next_deadline(), clock.steady_now() + 10s);
  clock.advance(1min);
  for (auto& f : fs) test::get(f);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 0}));
}

TEST_F(RuntimeClockCo, SystemClockSleepsAndIsCut) {
  EXPECT_TRUE(run(rt, system_clock().sleep_for(1ms)));
  CancelSignal c;
  auto f = start(rt, system_clock().sleep_for(1h, c));
  c.cancel();
  EXPECT_FALSE(test::get(f));
  // Raced against a signal that has fired, an hour-long sleep loses at once.
  CancelSignal fired;
  fired.cancel();
  auto r = run(rt, [](CancelSignal s) -> asio::awaitable<std::size_t> {
    auto v = co_await (s.wait() || system_clock().sleep_for(1h));
    co_return v.index();
  }(fired));
  EXPECT_EQ(r, 0u);
}

}  // namespace
}  // namespace qv::rt
