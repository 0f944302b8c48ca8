// A one-shot reply: one side sends one value, the other awaits it (from a
// coroutine) or waits for it (from a thread). A sender dropped without
// sending makes the receiver answer WaitError::closed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qv/core/result.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/detail/waiter.h"
#include "qv/runtime/errors.h"

namespace qv::rt {

template <class T>
class ReplySender;
template <class T>
class ReplyReceiver;

namespace detail {
template <class T>
struct ReplyState {
  std::mutex m;
  std::optional<T> value;
  bool sent = false;
  bool sender_gone = false;
  bool receiver_gone = false;
  WaiterPtr waiter;  // the receiver's current wait, if any
};
}  // namespace detail

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply();

template <class T>
class ReplySender {
 public:
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~ReplySender() { drop(); }

  // Delivers the value. False when a value was sent already or the receiver
  // is gone (the value is then dropped).
  bool send(T v) {
    if (!s_) return false;
    detail::WaiterPtr w;
    {
      std::lock_guard l(s_->m);
      if (s_->sent || s_->receiver_gone) return false;
      s_->value.emplace(std::move(v));
      s_->sent = true;
      w = std::move(s_->waiter);
    }
    if (w) detail::wake(w);
    return true;
  }

  // True when nobody will take a value any more.
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard l(s_->m);
    return s_->receiver_gone || s_->sent;
  }

 private:
  friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply<T>();
  explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> s) : s_(std::move(s)) {}
  void drop() noexcept {
    if (!s_) return;
    detail::WaiterPtr w;
    {
      std::lock_guard l(s_->m);
      s_->sender_gone = true;
      w = std::move(s_->waiter);
    }
    if (w) detail::wake(w);
    s_.reset();
  }
  std::shared_ptr<detail::ReplyState<T>> s_;
};

template <class T>
class ReplyReceiver {
 public:
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver& operator=(ReplyReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~ReplyReceiver() { drop(); }

  // The value, WaitError::closed when the sender went away without one (or
  // the value was taken already), WaitError::cancelled when `cancel` fired
  // first. A cancelled receive may be repeated.
  boost::asio::awaitable<Result<T, WaitError>> receive(CancelSignal cancel = CancelSignal::none()) {
    co_await detail::cancellation_point();
    detail::WaiterPtr w;
    if (auto r = begin(cancel, w)) co_return std::move(*r);
    bool woken = co_await detail::wait_async(w, std::move(cancel));
    co_return finish(w, woken);
  }

  Result<T, WaitError> wait(CancelSignal cancel = CancelSignal::none()) {
    detail::WaiterPtr w;
    if (auto r = begin(cancel, w)) return std::move(*r);
    return finish(w, detail::wait_blocking(w, cancel));
  }

 private:
  friend std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply<T>();
  explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> s) : s_(std::move(s)) {}

  std::optional<Result<T, WaitError>> begin(const CancelSignal& cancel, detail::WaiterPtr& w) {
    if (!s_) return Result<T, WaitError>(err(WaitError::closed));
    std::lock_guard l(s_->m);
    if (s_->value) return Result<T, WaitError>(*std::exchange(s_->value, std::nullopt));
    if (s_->sender_gone || s_->sent) return Result<T, WaitError>(err(WaitError::closed));
    if (cancel.is_cancelled()) return Result<T, WaitError>(err(WaitError::cancelled));
    w = detail::make_waiter();
    s_->waiter = w;
    return std::nullopt;
  }

  Result<T, WaitError> finish(const detail::WaiterPtr& w, bool woken) {
    std::lock_guard l(s_->m);
    if (s_->waiter == w) s_->waiter.reset();
    // A value that arrived is taken even when the wait lost to a cancellation.
    if (s_->value) return Result<T, WaitError>(*std::exchange(s_->value, std::nullopt));
    if (!woken) return err(WaitError::cancelled);
    return err(WaitError::closed);
  }

  void drop() noexcept {
    if (!s_) return;
    {
      std::lock_guard l(s_->m);
      s_->receiver_gone = true;
    }
    s_.reset();
  }
  std::shared_ptr<detail::ReplyState<T>> s_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply() {
  auto s = std::make_shared<detail::ReplyState<T>>();
  return {ReplySender<T>(s), ReplyReceiver<T>(s)};
}

}  // namespace qv::rt
