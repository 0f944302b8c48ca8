#include "qv/runtime/async_mutex.h"

#include <algorithm>

namespace asio = boost::asio;

namespace qv::rt {

AsyncMutex::~AsyncMutex() {
  std::lock_guard l(m_);
  for (auto& w : queue_) detail::cancel_waiter(w);
  queue_.clear();
}

detail::WaiterPtr AsyncMutex::acquire_or_queue(bool& acquired) {
  std::lock_guard l(m_);
  if (!locked_) {
    locked_ = true;
    acquired = true;
    return nullptr;
  }
  acquired = false;
  auto w = detail::make_waiter();
  queue_.push_back(w);
  return w;
}

Result<AsyncMutex::Guard, WaitError> AsyncMutex::finish(const detail::WaiterPtr& w, bool woken) {
  if (woken) return Guard(this);  // the lock was handed over by unlock()
  std::lock_guard l(m_);
  std::erase(queue_, w);
  return err(WaitError::cancelled);
}

asio::awaitable<Result<AsyncMutex::Guard, WaitError>> AsyncMutex::lock(CancelSignal cancel) {
  co_await detail::cancellation_point();
  if (cancel.is_cancelled()) co_return err(WaitError::cancelled);
  bool acquired = false;
  auto w = acquire_or_queue(acquired);
  if (acquired) co_return Guard(this);
  bool woken = co_await detail::wait_async(w, std::move(cancel));
  co_return finish(w, woken);
}

Result<AsyncMutex::Guard, WaitError> AsyncMutex::lock_blocking(CancelSignal cancel) {
  if (cancel.is_cancelled()) return err(WaitError::cancelled);
  bool acquired = false;
  auto w = acquire_or_queue(acquired);
  if (acquired) return Guard(this);
  return finish(w, detail::wait_blocking(w, cancel));
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard l(m_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() noexcept {
  std::lock_guard l(m_);
  // Hand the lock to the first waiter still waiting; a cancelled one is
  // passed over and never gets it.
  while (!queue_.empty()) {
    auto w = std::move(queue_.front());
    queue_.pop_front();
    if (detail::wake(w)) return;
  }
  locked_ = false;
}

bool AsyncMutex::is_locked() const {
  std::lock_guard l(m_);
  return locked_;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard l(m_);
  return queue_.size();
}

}  // namespace qv::rt
