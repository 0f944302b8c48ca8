#include "qv/runtime/async_mutex.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace asio = boost::asio;

namespace qv::rt {

struct AsyncMutex::Core {
  std::mutex m;
  bool locked = false;
  std::deque<detail::WaiterPtr> queue;

  // Takes the lock at once (null), or queues a waiter.
  detail::WaiterPtr acquire_or_queue() {
    std::lock_guard l(m);
    if (!locked) {
      locked = true;
      return nullptr;
    }
    auto w = detail::make_waiter();
    queue.push_back(w);
    return w;
  }

  // After a wait: true when unlock() handed the lock over.
  bool finish(const detail::WaiterPtr& w, bool woken) {
    if (woken) return true;
    std::lock_guard l(m);
    std::erase(queue, w);
    return false;
  }
};

AsyncMutex::AsyncMutex() : core_(std::make_shared<Core>()) {}

AsyncMutex::~AsyncMutex() {
  std::deque<detail::WaiterPtr> waiting;
  {
    std::lock_guard l(core_->m);
    waiting.swap(core_->queue);
  }
  for (auto& w : waiting) detail::cancel_waiter(w);
}

asio::awaitable<Result<AsyncMutex::Guard, WaitError>> AsyncMutex::lock(CancelSignal cancel) {
  auto core = core_;
  co_await detail::cancellation_point();
  if (cancel.is_cancelled()) co_return err(WaitError::cancelled);
  auto w = core->acquire_or_queue();
  if (!w) co_return Guard(this);
  bool woken = co_await detail::wait_async(w, std::move(cancel));
  if (!core->finish(w, woken)) co_return err(WaitError::cancelled);
  co_return Guard(this);  // handed over by unlock(): the mutex is alive
}

Result<AsyncMutex::Guard, WaitError> AsyncMutex::lock_blocking(CancelSignal cancel) {
  auto core = core_;
  if (cancel.is_cancelled()) return err(WaitError::cancelled);
  auto w = core->acquire_or_queue();
  if (!w) return Guard(this);
  if (!core->finish(w, detail::wait_blocking(w, cancel))) return err(WaitError::cancelled);
  return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard l(core_->m);
  if (core_->locked) return std::nullopt;
  core_->locked = true;
  return Guard(this);
}

void AsyncMutex::unlock() noexcept {
  std::lock_guard l(core_->m);
  // Hand the lock to the first waiter still waiting; a cancelled one is
  // passed over and never gets it.
  while (!core_->queue.empty()) {
    auto w = std::move(core_->queue.front());
    core_->queue.pop_front();
    if (detail::wake(w)) return;
  }
  core_->locked = false;
}

bool AsyncMutex::is_locked() const {
  std::lock_guard l(core_->m);
  return core_->locked;
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard l(core_->m);
  return core_->queue.size();
}

}  // namespace qv::rt
