// The injectable clock: wall time (Unix milliseconds), steady time, and
// sleeps that a FakeClock drives, so that waits of seconds or minutes are
// tested without real waiting.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "qv/runtime/cancel.h"
#include "qv/runtime/detail/waiter.h"

namespace qv::rt {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  // Milliseconds since the Unix epoch.
  virtual std::int64_t unix_ms() const = 0;
  virtual SteadyTime steady_now() const = 0;

  // Completes when the steady time reaches `deadline`: true, or false when
  // `cancel` fires (or the await is cancelled through Asio) first.
  boost::asio::awaitable<bool> sleep_until(SteadyTime deadline, CancelSignal cancel = CancelSignal::none()) {
    return do_sleep_until(deadline, std::move(cancel));
  }
  boost::asio::awaitable<bool> sleep_for(Duration d, CancelSignal cancel = CancelSignal::none()) {
    return do_sleep_until(steady_now() + d, std::move(cancel));
  }
  // The same for a thread.
  bool sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel = CancelSignal::none()) {
    return do_sleep_until_blocking(deadline, cancel);
  }
  bool sleep_for_blocking(Duration d, const CancelSignal& cancel = CancelSignal::none()) {
    return do_sleep_until_blocking(steady_now() + d, cancel);
  }

 protected:
  virtual boost::asio::awaitable<bool> do_sleep_until(SteadyTime deadline, CancelSignal cancel) = 0;
  virtual bool do_sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel) = 0;
};

// The real clocks. Sleeps use an Asio timer on the awaiting coroutine's executor.
class SystemClock final : public Clock {
 public:
  std::int64_t unix_ms() const override;
  SteadyTime steady_now() const override;

 protected:
  boost::asio::awaitable<bool> do_sleep_until(SteadyTime deadline, CancelSignal cancel) override;
  bool do_sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel) override;
};

// The process's real clock.
Clock& system_clock();

// A clock that moves only when told. Sleepers whose deadline is reached are
// woken by advance(), earliest deadline first (equal deadlines in the order
// they started sleeping), before advance() returns.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t start_unix_ms = 1'700'000'000'000);
  ~FakeClock() override;

  std::int64_t unix_ms() const override;
  SteadyTime steady_now() const override;

  // Moves wall and steady time forward together and wakes the sleepers due.
  void advance(Duration d);
  // Sets the wall time alone (a clock adjustment); steady time stays.
  void set_unix_ms(std::int64_t ms);

  // How many sleeps are waiting now.
  std::size_t sleepers() const;
  // Blocks the calling thread until at least n sleeps are waiting, for at
  // most `timeout` of real time; false on timeout. Lets a test advance the
  // clock only once the code under test has gone to sleep. A sleeper counts
  // from the moment it registers, while its coroutine may still be finishing
  // that step; it is woken all the same, only its resumption may come later.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // The earliest deadline of a waiting sleep, if any.
  std::optional<SteadyTime> next_deadline() const;

 protected:
  boost::asio::awaitable<bool> do_sleep_until(SteadyTime deadline, CancelSignal cancel) override;
  bool do_sleep_until_blocking(SteadyTime deadline, const CancelSignal& cancel) override;

 private:
  struct State;  // shared with sleepers, so that a destroyed clock can still cancel them
  std::shared_ptr<State> state_;
};

}  // namespace qv::rt
