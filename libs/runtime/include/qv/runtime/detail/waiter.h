// The one suspension point under the runtime's primitives: a waiter is
// completed exactly once, either woken by the side it waits for or cancelled
// (by its CancelSignal or by Asio cancellation of the awaiting coroutine).
// The first completion wins, so a wake that loses to a cancellation answers
// false and the waker passes its gift (a lock, an item) to the next waiter.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>

#include "qv/runtime/cancel.h"

namespace qv::rt::detail {

class Waiter;
using WaiterPtr = std::shared_ptr<Waiter>;

WaiterPtr make_waiter();
// Completes the waiter as woken. False when it was already completed.
bool wake(const WaiterPtr& w);
// Completes the waiter as cancelled. False when it was already completed.
bool cancel_waiter(const WaiterPtr& w);

// True once woken or cancelled.
bool is_completed(const WaiterPtr& w);

// Suspends the calling coroutine until the waiter completes; true when woken.
boost::asio::awaitable<bool> wait_async(WaiterPtr w, CancelSignal cancel);
// An await that does nothing but throws, as every co_await does, when the
// calling coroutine has been cancelled through Asio. The primitives pass it
// before they queue a waiter, so that such a throw never leaves one behind.
boost::asio::awaitable<void> cancellation_point();
// Blocks the calling thread until the waiter completes; true when woken.
bool wait_blocking(const WaiterPtr& w, const CancelSignal& cancel);

}  // namespace qv::rt::detail
