#include "qv/runtime/clock.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace asio = boost::asio;

namespace qv::rt {

std::int64_t SystemClock::unix_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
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

struct FakeClock::State {
  using Key = std::pair<SteadyTime, std::uint64_t>;

  std::mutex m;
  std::condition_variable changed;
  std::int64_t unix_ms;
  SteadyTime steady;
  std::uint64_t next_seq = 0;
  std::map<Key, detail::WaiterPtr> sleepers;  // earliest deadline first, then first come

  // Registers a sleeper; null when the deadline has passed already.
  detail::WaiterPtr enlist(SteadyTime deadline, Key& key) {
    std::lock_guard l(m);
    if (deadline <= steady) return nullptr;
    key = Key{deadline, next_seq++};
    auto w = detail::make_waiter();
    sleepers.emplace(key, w);
    changed.notify_all();
    return w;
  }

  void withdraw(const Key& key) {
    std::lock_guard l(m);
    sleepers.erase(key);
    changed.notify_all();
  }
};

FakeClock::FakeClock(std::int64_t start_unix_ms) : state_(std::make_shared<State>()) {
  state_->unix_ms = start_unix_ms;
  state_->steady = SteadyTime{} + std::chrono::hours(24);
}

FakeClock::~FakeClock() {
  std::map<State::Key, detail::WaiterPtr> sleepers;
  {
    std::lock_guard l(state_->m);
    sleepers.swap(state_->sleepers);
  }
  for (auto& [key, w] : sleepers) detail::cancel_waiter(w);
}

std::int64_t FakeClock::unix_ms() const {
  std::lock_guard l(state_->m);
  return state_->unix_ms;
}

Clock::SteadyTime FakeClock::steady_now() const {
  std::lock_guard l(state_->m);
  return state_->steady;
}

void FakeClock::advance(Duration d) {
  std::vector<detail::WaiterPtr> due;
  {
    std::lock_guard l(state_->m);
    state_->steady += d;
    state_->unix_ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    auto& sl = state_->sleepers;
    while (!sl.empty() && sl.begin()->first.first <= state_->steady) {
      due.push_back(std::move(sl.begin()->second));
      sl.erase(sl.begin());
    }
    state_->changed.notify_all();
  }
  for (auto& w : due) detail::wake(w);
}

void FakeClock::set_unix_ms(std::int64_t ms) {
  std::lock_guard l(state_->m);
  state_->unix_ms = ms;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard l(state_->m);
  return state_->sleepers.size();
}

bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock l(state_->m);
  return state_->changed.wait_for(l, timeout, [&] { return state_->sleepers.size() >= n; });
}

std::optional<Clock::SteadyTime> FakeClock::next_deadline() const {
  std::lock_guard l(state_->m);
  if (state_->sleepers.empty()) return std::nullopt;
  return state_->sleepers.begin()->first.first;
}

asio::awaitable<bool> FakeClock::do_sleep_until(SteadyTime deadline, CancelSignal cancel) {
  auto state = state_;
  co_await detail::cancellation_point();
  if (cancel.is_cancelled()) co_return false;
  State::Key key;
  auto w = state->enlist(deadline, key);
  if (!w) co_return true;
  bool woken = co_await detail::wait_async(w, std::move(cancel));
  if (!woken) state->withdraw(key);
  co_return woken;
}

bool FakeClock::do_sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel) {
  auto state = state_;
  if (cancel.is_cancelled()) return false;
  State::Key key;
  auto w = state->enlist(deadline, key);
  if (!w) return true;
  bool woken = detail::wait_blocking(w, cancel);
  if (!woken) state->withdraw(key);
  return woken;
}

}  // namespace qv::rt
