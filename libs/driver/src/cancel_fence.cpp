#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "qv/driver/cancel_fence.h"

#include "qv/runtime/clock.h"

namespace qv::driver {

void CancelFence::Token::release() noexcept {
  if (auto f = std::move(fence_)) f->leave();
}

CancelFence::Token CancelFence::enter() {
  std::lock_guard l(m_);
  if (count_++ == 0) clear_ = rt::CancelSignal();
  return Token(shared_from_this());
}

void CancelFence::leave() noexcept {
  rt::CancelSignal fire = rt::CancelSignal::none();
  {
    std::lock_guard l(m_);
    if (count_ > 0 && --count_ == 0) fire = clear_;
  }
  if (fire.can_fire()) fire.cancel();
}

std::size_t CancelFence::in_flight() const {
  std::lock_guard l(m_);
  return count_;
}

boost::asio::awaitable<bool> CancelFence::wait_clear(std::chrono::milliseconds bound) {
  // Polls in short steps: a cancel request is delivered within a round trip,
  // and a plain timer keeps this wait free of cross-thread wake-ups.
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (in_flight() == 0) co_return true;
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(2));
    co_await t.async_wait(boost::asio::use_awaitable);
  }
}

boost::asio::awaitable<void> CancelFence::wait_clear() {
  // As above, in steps that lengthen: a cancel held on its way (a slow
  // tunnel, a pooler) may take seconds.
  auto step = std::chrono::milliseconds(2);
  while (in_flight() != 0) {
    boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, step);
    co_await t.async_wait(boost::asio::use_awaitable);
    step = std::min(step * 2, std::chrono::milliseconds(50));
  }
}

void CancelFence::mark_unknown() noexcept { unknown_.store(true); }
bool CancelFence::unknown() const noexcept { return unknown_.load(); }

bool CancelFence::wait_clear_blocking(std::chrono::milliseconds bound) {
  rt::CancelSignal clear = rt::CancelSignal::none();
  {
    std::lock_guard l(m_);
    if (count_ == 0) return true;
    clear = clear_;
  }
  bool slept = rt::system_clock().sleep_for_blocking(bound, clear);
  return !slept || clear.is_cancelled();
}

}  // namespace qv::driver
