// Racing one operation against a deadline on the injectable clock. The timer
// is stopped through its own signal when the operation answers first, so a
// fake clock's sleep never keeps the race open; when the deadline comes first
// the operation is cancelled through Asio, and an answer it still gives
// (one that was ready as the deadline passed) is kept.
//
// Both racers run on the caller's executor, which must be a strand (every
// spawn of the program gives one): when the operation ends it wakes the timer
// and the group emits cancellation into the timer's slot, and on a bare
// multi-threaded executor the woken timer could resume on another thread
// while that emit runs.
#pragma once

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <optional>

#include "qv/runtime/clock.h"

namespace qv::session {

template <class T>
boost::asio::awaitable<std::optional<T>> race_deadline(rt::Clock& clock, rt::Clock::SteadyTime deadline,
                                                       boost::asio::awaitable<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::optional<T> slot;
  rt::CancelSignal stop;
  auto first = [&slot, stop](boost::asio::awaitable<T> a) -> boost::asio::awaitable<void> {
    slot.emplace(co_await std::move(a));
    stop.cancel();
  };
  auto waiting = first(std::move(op));
  auto timer = clock.sleep_until(deadline, stop);
  (void)co_await (std::move(waiting) || std::move(timer));
  co_return std::move(slot);
}

}  // namespace qv::session
