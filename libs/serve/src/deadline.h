// One time limit of the listener, on the injectable clock: armed, it calls
// its action on the strand it was made for once the clock has gone the
// given time past the arming, unless it is armed again or disarmed first.
// Every use is on that strand, so arming, disarming and firing never race.
// Moving an armed limit later (a write that made way) costs no new wait:
// the one under way wakes at the earlier time and waits on.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <memory>
#include <optional>
#include <utility>

#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"

namespace qv::serve {

class Deadline {
 public:
  Deadline(rt::Clock& clock, boost::asio::any_io_executor strand) : clock_(clock), strand_(std::move(strand)) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { disarm(); }

  // Replaces whatever was armed. The action runs on the strand.
  template <class Action>
  void arm(rt::Clock::Duration after, Action action) {
    disarm();
    rt::CancelSignal signal;
    armed_ = signal;
    until_ = std::make_shared<rt::Clock::SteadyTime>(clock_.steady_now() + after);
    boost::asio::co_spawn(strand_, wait(clock_, until_, signal, std::move(action)), boost::asio::detached);
  }
  // The armed limit, now counted from now; nothing when disarmed.
  void extend(rt::Clock::Duration after) {
    if (armed_) *until_ = clock_.steady_now() + after;
  }
  void disarm() {
    if (armed_) armed_->cancel();
    armed_.reset();
    until_.reset();
  }
  bool armed() const { return armed_.has_value(); }

 private:
  template <class Action>
  static boost::asio::awaitable<void> wait(rt::Clock& clock, std::shared_ptr<rt::Clock::SteadyTime> until,
                                           rt::CancelSignal signal, Action action) {
    for (;;) {
      // Disarmed or armed again while the wake-up was on its way: the
      // signal says so, checked on the strand where both happen.
      if (!co_await clock.sleep_until(*until, signal) || signal.is_cancelled()) co_return;
      if (clock.steady_now() >= *until) break;
    }
    action();
  }

  rt::Clock& clock_;
  boost::asio::any_io_executor strand_;
  std::optional<rt::CancelSignal> armed_;
  std::shared_ptr<rt::Clock::SteadyTime> until_;
};

}  // namespace qv::serve
