// A mutex around a value that remembers a fault: a guard released while an
// exception unwinds marks the lock poisoned, and the next lock() says so.
// Taking the lock again on the thread that holds it is a borrow conflict and
// throws BorrowConflict instead of deadlocking.
//
// The guard belongs to the thread that took it: never hold it across a
// co_await (use AsyncMutex there).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>
#include <utility>

#include "qv/runtime/fault.h"
#include "qv/runtime/messages.h"

namespace qv::rt {

template <class T>
class PoisonableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)), uncaught_(o.uncaught_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() { release(); }

    T& operator*() const noexcept { return m_->value_; }
    T* operator->() const noexcept { return &m_->value_; }

    // Releases the lock before the guard goes out of scope.
    void unlock() { release(); }

   private:
    friend class PoisonableMutex;
    explicit Guard(PoisonableMutex* m) noexcept : m_(m), uncaught_(std::uncaught_exceptions()) {}
    void release() noexcept {
      if (!m_) return;
      // More exceptions in flight than when the guard was made: the holder is
      // being unwound and may have left the value half changed.
      if (std::uncaught_exceptions() > uncaught_) m_->poisoned_.store(true, std::memory_order_relaxed);
      m_->owner_.store(std::thread::id{}, std::memory_order_relaxed);
      m_->mutex_.unlock();
      m_ = nullptr;
    }
    PoisonableMutex* m_;
    int uncaught_;
  };

  struct Locked {
    Guard guard;
    bool poisoned;  // the lock had been left poisoned (it stays so until clear_poison())
  };

  PoisonableMutex() = default;
  template <class... A>
  explicit PoisonableMutex(std::in_place_t, A&&... a) : value_(std::forward<A>(a)...) {}
  explicit PoisonableMutex(T v) : value_(std::move(v)) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock. Throws BorrowConflict when this thread holds it already.
  Locked lock(std::source_location where = std::source_location::current()) {
    check_reentry(where);
    mutex_.lock();
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return Locked{Guard(this), poisoned_.load(std::memory_order_relaxed)};
  }

  // The lock if it is free now. Throws BorrowConflict when this thread holds it.
  std::optional<Locked> try_lock(std::source_location where = std::source_location::current()) {
    check_reentry(where);
    if (!mutex_.try_lock()) return std::nullopt;
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return Locked{Guard(this), poisoned_.load(std::memory_order_relaxed)};
  }

  bool is_poisoned() const noexcept { return poisoned_.load(std::memory_order_relaxed); }
  void clear_poison() noexcept { poisoned_.store(false, std::memory_order_relaxed); }

 private:
  void check_reentry(const std::source_location& where) const {
    if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
      throw BorrowConflict(msg::kLockTakenAgainThread, where);
  }

  std::mutex mutex_;
  // Only the owning thread ever stores its own id here, so a thread that reads
  // its own id is certain to hold the lock.
  std::atomic<std::thread::id> owner_{};
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace qv::rt
