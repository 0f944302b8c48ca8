// A first-come async mutex: waiters get the lock strictly in the order they
// asked for it; the lock passes from the holder straight to the next waiter.
// A waiter cancelled while queued leaves the queue and never gets the lock.
// Usable from coroutines (lock) and from threads (lock_blocking).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "qv/core/result.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/detail/waiter.h"
#include "qv/runtime/errors.h"

namespace qv::rt {

class AsyncMutex {
 public:
  // Holds the lock; releases it when destroyed. May be moved to and released
  // on any thread or coroutine.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() noexcept {
      if (auto* m = std::exchange(m_, nullptr)) m->unlock();
    }
    bool owns_lock() const noexcept { return m_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) noexcept : m_(m) {}
    AsyncMutex* m_;
  };

  AsyncMutex();
  // Waiters still queued are cancelled.
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // The lock, or WaitError::cancelled when `cancel` fires (or the await is
  // cancelled through Asio) first.
  boost::asio::awaitable<Result<Guard, WaitError>> lock(CancelSignal cancel = CancelSignal::none());
  Result<Guard, WaitError> lock_blocking(CancelSignal cancel = CancelSignal::none());
  std::optional<Guard> try_lock();

  bool is_locked() const;
  std::size_t waiting() const;

 private:
  struct Core;  // shared with waiters, so that a destroyed mutex can still cancel them
  void unlock() noexcept;
  std::shared_ptr<Core> core_;
};

}  // namespace qv::rt
