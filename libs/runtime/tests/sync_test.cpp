// The primitives used from plain threads: poisonable locks, cancel signals,
// and the blocking side of the mutex, channel, reply and clock.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/channel.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/poisonable_mutex.h"
#include "qv/runtime/reply.h"
#include "support.h"

namespace qv::rt {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// ---- PoisonableMutex -------------------------------------------------------

TEST(RuntimePoison, UnwindingThroughAGuardPoisonsTheLock) {
  PoisonableMutex<std::vector<int>> m;
  {
    auto [g, poisoned] = m.lock();
    EXPECT_FALSE(poisoned);
    g->push_back(1);
  }
  EXPECT_FALSE(m.is_poisoned());

  auto half_done = [&] {
    auto [g, poisoned] = m.lock();
    g->push_back(2);
    throw std::runtime_error("half done");
  };
  EXPECT_THROW(half_done(), std::runtime_error);
  EXPECT_TRUE(m.is_poisoned());
  {
    auto [g, poisoned] = m.lock();  // the lock is taken back, with the news
    EXPECT_TRUE(poisoned);
    EXPECT_EQ(g->size(), 2u);
  }
  m.clear_poison();
  auto [g, poisoned] = m.lock();
  EXPECT_FALSE(poisoned);
}

struct LocksInDestructor {
  PoisonableMutex<int>* m;
  ~LocksInDestructor() {
    auto [g, poisoned] = m->lock();  // runs while another exception unwinds
    *g += 1;
  }
};

TEST(RuntimePoison, AGuardMadeDuringUnwindingAndReleasedNormallyDoesNotPoison) {
  PoisonableMutex<int> m;
  try {
    LocksInDestructor d{&m};
    throw std::runtime_error("unwinding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock().guard, 1);
}

TEST(RuntimePoison, ReentranceIsABorrowConflict) {
  PoisonableMutex<int> m;
  auto outer = m.lock();
  try {
    auto inner = m.lock();
    FAIL() << "a second lock on the same thread went through";
  } catch (const BorrowConflict& e) {
    EXPECT_EQ(classify_fault(std::current_exception()), "borrowConflict");
  }
  EXPECT_THROW((void)m.try_lock(), BorrowConflict);
  // The conflict unwound past no guard of this lock: it is not poisoned.
  EXPECT_FALSE(m.is_poisoned());
  // Another thread simply waits its turn.
  std::optional<bool> other_got_it;
  std::thread t([&] { other_got_it = m.try_lock().has_value(); });
  t.join();
  EXPECT_EQ(other_got_it, false);
  outer.guard.unlock();
  EXPECT_TRUE(m.try_lock().has_value());
}

TEST(RuntimePoison, ContendedIncrementsAllLand) {
  PoisonableMutex<long> m;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 2000; ++k) ++*m.lock().guard;
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(*m.lock().guard, 8000);
}

// ---- CancelSignal ----------------------------------------------------------

TEST(RuntimeCancel, CallbacksRunOnceAndLateOnesRunAtOnce) {
  CancelSignal s;
  std::atomic<int> calls{0};
  auto r1 = s.on_cancel([&] { ++calls; });
  auto r2 = s.on_cancel([&] { calls += 10; });
  r2.reset();  // deregistered: never runs
  EXPECT_FALSE(s.is_cancelled());

  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) ts.emplace_back([s] { s.cancel(); });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(s.is_cancelled());
  EXPECT_EQ(calls, 1);

  bool late = false;
  auto r3 = s.on_cancel([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(RuntimeCancel, CopiesShareOneFlagAndChildrenFollowTheirParent) {
  CancelSignal parent;
  CancelSignal copy = parent;
  CancelSignal child = parent.child();
  CancelSignal grandchild = child.child();
  CancelSignal other = parent.child();

  other.cancel();  // a child fires alone
  EXPECT_FALSE(parent.is_cancelled());

  copy.cancel();
  EXPECT_TRUE(parent.is_cancelled());
  EXPECT_TRUE(child.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  EXPECT_TRUE(parent.child().is_cancelled());

  CancelSignal none = CancelSignal::none();
  none.cancel();
  EXPECT_FALSE(none.is_cancelled());
  EXPECT_FALSE(none.child().is_cancelled());
}

// ---- blocking side of the async primitives ---------------------------------

TEST(RuntimeAsyncMutex, ThreadsGetTheLockInTheOrderTheyAsked) {
  AsyncMutex m;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  std::mutex order_m;
  std::vector<int> order;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&, i] {
      auto g = m.lock_blocking();
      ASSERT_TRUE(g.ok());
      std::lock_guard l(order_m);
      order.push_back(i);
    });
    // The next thread starts only once this one is queued.
    ASSERT_TRUE(eventually([&] { return m.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  first->unlock();
  for (auto& t : ts) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(m.is_locked());
}

TEST(RuntimeAsyncMutex, ACancelledThreadLeavesTheQueue) {
  AsyncMutex m;
  auto held = m.try_lock();
  CancelSignal cancel;
  std::optional<WaitError> outcome;
  std::thread t([&] {
    auto g = m.lock_blocking(cancel);
    if (!g.ok()) outcome = g.error();
  });
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  cancel.cancel();
  t.join();
  EXPECT_EQ(outcome, WaitError::cancelled);
  EXPECT_EQ(m.waiting(), 0u);
  held->unlock();
  EXPECT_FALSE(m.is_locked());
  EXPECT_EQ(m.lock_blocking(cancel).error(), WaitError::cancelled);  // fired already
}

TEST(RuntimeChannel, ProducersFeelBackPressureAndOrderIsKept) {
  Channel<int> ch(2);
  constexpr int n = 500;
  std::atomic<int> sent{0};
  std::thread producer([&] {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(ch.send_blocking(i).ok());
      ++sent;
    }
    ch.close();
  });
  // Nobody consumes yet: the producer stops after filling the buffer.
  ASSERT_TRUE(eventually([&] { return sent == 2; }));
  EXPECT_EQ(ch.size(), 2u);
  std::vector<int> got;
  for (;;) {
    auto r = ch.recv_blocking();
    if (!r.ok()) {
      EXPECT_EQ(r.error(), WaitError::closed);
      break;
    }
    EXPECT_LE(ch.size(), 2u);
    got.push_back(*r);
  }
  producer.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], i);
}

TEST(RuntimeChannel, ManyProducersAndConsumersLoseNothing) {
  Channel<int> ch(3);
  constexpr int per = 300, producers = 3, consumers = 3;
  std::atomic<long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> ps, cs;
  for (int c = 0; c < consumers; ++c)
    cs.emplace_back([&] {
      while (auto r = ch.recv_blocking()) {
        sum += *r;
        ++count;
      }
    });
  for (int p = 0; p < producers; ++p)
    ps.emplace_back([&, p] {
      for (int i = 1; i <= per; ++i) ASSERT_TRUE(ch.send_blocking(p * 1000 + i).ok());
    });
  for (auto& t : ps) t.join();
  ch.close();
  for (auto& t : cs) t.join();
  EXPECT_EQ(count, producers * per);
  long expected = 0;
  for (int p = 0; p < producers; ++p)
    for (int i = 1; i <= per; ++i) expected += p * 1000 + i;
  EXPECT_EQ(sum, expected);
}

TEST(RuntimeChannel, CloseWakesBlockedProducersAndConsumersAndKeepsTheBuffer) {
  {
    Channel<std::string> ch(1);
    ASSERT_TRUE(ch.send_blocking("kept").ok());
    std::optional<WaitError> producer_outcome;
    std::thread producer([&] { producer_outcome = ch.send_blocking("dropped").error(); });
    ASSERT_TRUE(eventually([&] { return ch.waiting_senders() == 1; }));
    ch.close();
    producer.join();
    EXPECT_EQ(producer_outcome, WaitError::closed);
    EXPECT_EQ(ch.recv_blocking().value(), "kept");
    EXPECT_EQ(ch.recv_blocking().error(), WaitError::closed);
    EXPECT_EQ(ch.send_blocking("late").error(), WaitError::closed);
  }
  {
    Channel<int> ch(1);
    std::optional<WaitError> consumer_outcome;
    std::thread consumer([&] { consumer_outcome = ch.recv_blocking().error(); });
    ASSERT_TRUE(eventually([&] { return ch.waiting_receivers() == 1; }));
    ch.close();
    consumer.join();
    EXPECT_EQ(consumer_outcome, WaitError::closed);
  }
}

TEST(RuntimeChannel, ACancelledProducerLeavesTheQueueAndItsItemIsNotDelivered) {
  Channel<int> ch(1);
  ASSERT_TRUE(ch.try_send(1));
  int two = 2;
  EXPECT_FALSE(ch.try_send(two));  // full: the item stays with the caller
  CancelSignal cancel;
  std::optional<WaitError> outcome;
  std::thread producer([&] { outcome = ch.send_blocking(3, cancel).error(); });
  ASSERT_TRUE(eventually([&] { return ch.waiting_senders() == 1; }));
  cancel.cancel();
  producer.join();
  EXPECT_EQ(ch.waiting_senders(), 0u);
  EXPECT_EQ(outcome, WaitError::cancelled);
  EXPECT_EQ(ch.try_recv(), 1);
  EXPECT_EQ(ch.try_recv(), std::nullopt);
  EXPECT_TRUE(ch.try_send(two));
  EXPECT_EQ(ch.try_recv(), 2);
  EXPECT_THROW(Channel<int>(0), Bug);
}

TEST(RuntimeReply, ThreadsExchangeOneValue) {
  auto [tx, rx] = make_reply<std::string>();
  std::thread t([tx = std::move(tx)]() mutable {
    EXPECT_TRUE(tx.send("done"));
    EXPECT_FALSE(tx.send("twice"));
  });
  EXPECT_EQ(rx.wait().value(), "done");
  t.join();
  EXPECT_EQ(rx.wait().error(), WaitError::closed);  // taken already
}

TEST(RuntimeReply, ADroppedSenderClosesAndADroppedReceiverRefuses) {
  {
    auto [tx, rx] = make_reply<int>();
    std::thread t([tx = std::move(tx)] {});
    EXPECT_EQ(rx.wait().error(), WaitError::closed);
    t.join();
  }
  {
    auto pair = make_reply<int>();
    auto tx = std::move(pair.first);
    { auto rx = std::move(pair.second); }
    EXPECT_TRUE(tx.is_closed());
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = make_reply<int>();
    CancelSignal c;
    c.cancel();
    EXPECT_EQ(rx.wait(c).error(), WaitError::cancelled);
    EXPECT_TRUE(tx.send(5));  // a cancelled wait may be repeated
    EXPECT_EQ(rx.wait().value(), 5);
  }
}

TEST(RuntimeClock, FakeClockWakesBlockedSleepersOnlyWhenAdvanced) {
  FakeClock clock(1'000);
  auto start = clock.steady_now();
  std::atomic<bool> woke{false};
  std::thread t([&] {
    EXPECT_TRUE(clock.sleep_for_blocking(30s));
    woke = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(29s);
  EXPECT_EQ(clock.sleepers(), 1u);
  EXPECT_FALSE(woke);
  clock.advance(1s);
  t.join();
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.unix_ms(), 31'000);
  EXPECT_EQ(clock.steady_now() - start, 30s);
  EXPECT_TRUE(clock.sleep_for_blocking(0s));  // due already

  clock.set_unix_ms(5);  // wall time jumps; steady time does not
  EXPECT_EQ(clock.unix_ms(), 5);
  EXPECT_EQ(clock.steady_now() - start, 30s);

  CancelSignal c;
  std::thread t2([&] { EXPECT_FALSE(clock.sleep_for_blocking(1h, c)); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  c.cancel();
  t2.join();
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(RuntimeClock, SystemClockSleepsAndCancels) {
  auto& clock = system_clock();
  auto before = clock.steady_now();
  EXPECT_TRUE(clock.sleep_for_blocking(2ms));
  EXPECT_GE(clock.steady_now() - before, 2ms);
  CancelSignal c;
  c.cancel();
  EXPECT_FALSE(clock.sleep_for_blocking(1h, c));
  auto now_ms = clock.unix_ms();
  EXPECT_GT(now_ms, 1'600'000'000'000);
}

}  // namespace
}  // namespace qv::rt
