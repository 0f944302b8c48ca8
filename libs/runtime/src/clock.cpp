#include "qv/runtime/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace asio = boost::asio;

namespace qv::rt {

std::int64_t SystemClock::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Clock::SteadyTime SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<bool> SystemClock::do_sleep_until(SteadyTime deadline, CancelSignal cancel) {
  co_await detail::cancellation_point();
  if (cancel.is_cancelled()) co_return false;
  auto w = detail::make_waiter();
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, deadline);
  // The timer's own wait is not tied to this coroutine's cancellation: it only
  // wakes the waiter, and a cancelled sleep stops the timer below.
  timer->async_wait([w, timer](const boost::system::error_code& ec) {
    if (!ec) detail::wake(w);
  });
  bool woken = co_await detail::wait_async(w, std::move(cancel));
  if (!woken) timer->cancel();
  co_return woken;
}

bool SystemClock::do_sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel) {
  // Shared with the cancel callback, which may still be running on another
  // thread after this sleep has returned.
  struct Wake {
    std::mutex m;
    std::condition_variable cv;
    bool fired = false;
  };
  auto wake = std::make_shared<Wake>();
  auto reg = cancel.on_cancel([wake] {
    std::lock_guard l(wake->m);
    wake->fired = true;
    wake->cv.notify_all();
  });
  std::unique_lock l(wake->m);
  wake->cv.wait_until(l, deadline, [&] { return wake->fired; });
  return !wake->fired;
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

// ---- FakeClock ---------------------------------------------------------------

FakeClock::FakeClock(std::int64_t start_unix_ms)
    : unix_ms_(start_unix_ms), steady_(SteadyTime{} + std::chrono::hours(24)) {}

FakeClock::~FakeClock() {
  std::lock_guard l(m_);
  for (auto& [key, w] : sleepers_) detail::cancel_waiter(w);
  sleepers_.clear();
}

std::int64_t FakeClock::unix_ms() const {
  std::lock_guard l(m_);
  return unix_ms_;
}

Clock::SteadyTime FakeClock::steady_now() const {
  std::lock_guard l(m_);
  return steady_;
}

void FakeClock::advance(Duration d) {
  std::vector<detail::WaiterPtr> due;
  {
    std::lock_guard l(m_);
    steady_ += d;
    unix_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    while (!sleepers_.empty() && sleepers_.begin()->first.first <= steady_) {
      due.push_back(std::move(sleepers_.begin()->second));
      sleepers_.erase(sleepers_.begin());
    }
    changed_.notify_all();
  }
  for (auto& w : due) detail::wake(w);
}

void FakeClock::set_unix_ms(std::int64_t ms) {
  std::lock_guard l(m_);
  unix_ms_ = ms;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard l(m_);
  return sleepers_.size();
}

bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(m_);
  return changed_.wait_for(l, timeout, [&] { return sleepers_.size() >= n; });
}

std::optional<Clock::SteadyTime> FakeClock::next_deadline() const {
  std::lock_guard l(m_);
  if (sleepers_.empty()) return std::nullopt;
  return sleepers_.begin()->first.first;
}

detail::WaiterPtr FakeClock::enlist(SteadyTime deadline, Key& key) {
  std::lock_guard l(m_);
  if (deadline <= steady_) return nullptr;
  key = Key{deadline, next_seq_++};
  auto w = detail::make_waiter();
  sleepers_.emplace(key, w);
  changed_.notify_all();
  return w;
}

void FakeClock::withdraw(const Key& key) {
  std::lock_guard l(m_);
  sleepers_.erase(key);
  changed_.notify_all();
}

asio::awaitable<bool> FakeClock::do_sleep_until(SteadyTime deadline, CancelSignal cancel) {
  co_await detail::cancellation_point();
  if (cancel.is_cancelled()) co_return false;
  Key key;
  auto w = enlist(deadline, key);
  if (!w) co_return true;
  bool woken = co_await detail::wait_async(w, std::move(cancel));
  if (!woken) withdraw(key);
  co_return woken;
}

bool FakeClock::do_sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel) {
  if (cancel.is_cancelled()) return false;
  Key key;
  auto w = enlist(deadline, key);
  if (!w) return true;
  bool woken = detail::wait_blocking(w, cancel);
  if (!woken) withdraw(key);
  return woken;
}

}  // namespace qv::rt
