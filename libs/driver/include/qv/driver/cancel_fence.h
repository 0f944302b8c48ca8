// A fence between a cancel request sent from the side and the next operation
// on the same connection: a cancel that arrives late must never hit the next
// statement. The cancel path marks itself in flight; the next operation waits
// until every cancel in flight was delivered or given up, within a bound.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>

#include "qv/runtime/cancel.h"

namespace qv::driver {

class CancelFence : public std::enable_shared_from_this<CancelFence> {
 public:
  // Marks one cancel in flight until the returned token is dropped.
  class Token {
   public:
    Token() = default;
    explicit Token(std::shared_ptr<CancelFence> f) : fence_(std::move(f)) {}
    Token(Token&&) noexcept = default;
    Token& operator=(Token&& o) noexcept {
      if (this != &o) {
        release();
        fence_ = std::move(o.fence_);
      }
      return *this;
    }
    ~Token() { release(); }
    void release() noexcept;

   private:
    std::shared_ptr<CancelFence> fence_;
  };

  Token enter();
  std::size_t in_flight() const;
  // Completes when nothing is in flight, or after `bound`; true when clear.
  boost::asio::awaitable<bool> wait_clear(std::chrono::milliseconds bound);
  // Completes when nothing is in flight, however long that takes: a cancel
  // that went out is waited for until the server's close says it arrived,
  // or its channel broke.
  boost::asio::awaitable<void> wait_clear();
  // A cancel went out whose arrival can no longer be known (its channel
  // broke after the request was written): whatever this connection sends
  // from now on could be the one it stops. Never cleared.
  void mark_unknown() noexcept;
  bool unknown() const noexcept;
  // The same for a thread.
  bool wait_clear_blocking(std::chrono::milliseconds bound);

 private:
  void leave() noexcept;
  mutable std::mutex m_;
  std::size_t count_ = 0;
  std::atomic<bool> unknown_{false};
  rt::CancelSignal clear_;  // fires when count_ drops to 0; renewed on the next enter
};

}  // namespace qv::driver
