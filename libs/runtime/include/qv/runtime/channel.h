// A bounded channel with back-pressure, for threads (send_blocking,
// recv_blocking) and coroutines (co_await send, co_await recv) alike.
// A full channel holds producers until there is room, in the order they came;
// an empty one holds consumers the same way. close() wakes everyone: waiting
// producers answer WaitError::closed (their item is dropped), consumers take
// what is still buffered and then answer WaitError::closed.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "qv/core/result.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/detail/waiter.h"
#include "qv/runtime/errors.h"
#include "qv/runtime/fault.h"

namespace qv::rt {

template <class T>
class Channel {
 public:
  // `capacity` items fit without a consumer; at least 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw Bug("a channel needs room for at least one item");
  }
  ~Channel() { close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  boost::asio::awaitable<Result<void, WaitError>> send(T v, CancelSignal cancel = CancelSignal::none()) {
    co_await detail::cancellation_point();
    auto step = begin_send(std::move(v), cancel);
    if (auto* done = std::get_if<Result<void, WaitError>>(&step)) co_return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    bool woken = co_await detail::wait_async(node->w, std::move(cancel));
    co_return finish_send(node, woken);
  }

  Result<void, WaitError> send_blocking(T v, CancelSignal cancel = CancelSignal::none()) {
    auto step = begin_send(std::move(v), cancel);
    if (auto* done = std::get_if<Result<void, WaitError>>(&step)) return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    return finish_send(node, detail::wait_blocking(node->w, cancel));
  }

  // Queues v when there is room now; false (v untouched) when the channel is
  // full or closed.
  bool try_send(T& v) {
    std::lock_guard l(m_);
    if (closed_ || (buffer_.size() >= capacity_ && receivers_.empty())) return false;
    return deliver(v);
  }
  bool try_send(T&& v) { return try_send(v); }

  boost::asio::awaitable<Result<T, WaitError>> recv(CancelSignal cancel = CancelSignal::none()) {
    co_await detail::cancellation_point();
    auto step = begin_recv(cancel);
    if (auto* done = std::get_if<Result<T, WaitError>>(&step)) co_return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    bool woken = co_await detail::wait_async(node->w, std::move(cancel));
    co_return finish_recv(node, woken);
  }

  Result<T, WaitError> recv_blocking(CancelSignal cancel = CancelSignal::none()) {
    auto step = begin_recv(cancel);
    if (auto* done = std::get_if<Result<T, WaitError>>(&step)) return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    return finish_recv(node, detail::wait_blocking(node->w, cancel));
  }

  std::optional<T> try_recv() {
    std::lock_guard l(m_);
    if (buffer_.empty()) return std::nullopt;
    return take_front();
  }

  // Refuses further sends and wakes every waiter. Idempotent.
  void close() {
    std::deque<std::shared_ptr<Node>> senders, receivers;
    {
      std::lock_guard l(m_);
      closed_ = true;
      senders.swap(senders_);
      receivers.swap(receivers_);
      // Woken without their item taken (or given), they answer closed.
      for (auto& n : senders) detail::wake(n->w);
      for (auto& n : receivers) detail::wake(n->w);
    }
  }

  bool is_closed() const {
    std::lock_guard l(m_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard l(m_);
    return buffer_.size();
  }
  std::size_t capacity() const noexcept { return capacity_; }
  // Producers held by a full channel, consumers held by an empty one.
  std::size_t waiting_senders() const {
    std::lock_guard l(m_);
    return senders_.size();
  }
  std::size_t waiting_receivers() const {
    std::lock_guard l(m_);
    return receivers_.size();
  }

 private:
  // A waiting producer (item: what it brings, taken by the consumer that
  // makes room) or a waiting consumer (item: what a producer handed it).
  struct Node {
    detail::WaiterPtr w = detail::make_waiter();
    std::optional<T> item;
  };
  using SendStep = std::variant<Result<void, WaitError>, std::shared_ptr<Node>>;
  using RecvStep = std::variant<Result<T, WaitError>, std::shared_ptr<Node>>;

  // Under m_: hands v to the first live waiting consumer, or buffers it.
  bool deliver(T& v) {
    while (!receivers_.empty()) {
      auto r = std::move(receivers_.front());
      receivers_.pop_front();
      if (detail::wake(r->w)) {
        r->item.emplace(std::move(v));
        return true;
      }
    }
    buffer_.push_back(std::move(v));
    return true;
  }

  // Under m_: the front item; the first live waiting producer fills the room.
  T take_front() {
    T v = std::move(buffer_.front());
    buffer_.pop_front();
    while (!senders_.empty()) {
      auto s = std::move(senders_.front());
      senders_.pop_front();
      if (detail::wake(s->w)) {
        buffer_.push_back(std::move(*s->item));
        s->item.reset();
        break;
      }
    }
    return v;
  }

  SendStep begin_send(T v, const CancelSignal& cancel) {
    std::lock_guard l(m_);
    if (closed_) return Result<void, WaitError>(err(WaitError::closed));
    if (cancel.is_cancelled()) return Result<void, WaitError>(err(WaitError::cancelled));
    if (buffer_.size() < capacity_ || !receivers_.empty()) {
      deliver(v);
      return Result<void, WaitError>{};
    }
    auto node = std::make_shared<Node>();
    node->item.emplace(std::move(v));
    senders_.push_back(node);
    return node;
  }

  Result<void, WaitError> finish_send(const std::shared_ptr<Node>& node, bool woken) {
    std::lock_guard l(m_);
    if (!woken) {
      std::erase(senders_, node);
      return err(WaitError::cancelled);
    }
    if (node->item) return err(WaitError::closed);
    return {};
  }

  RecvStep begin_recv(const CancelSignal& cancel) {
    std::lock_guard l(m_);
    if (cancel.is_cancelled()) return Result<T, WaitError>(err(WaitError::cancelled));
    if (!buffer_.empty()) return Result<T, WaitError>(take_front());
    if (closed_) return Result<T, WaitError>(err(WaitError::closed));
    auto node = std::make_shared<Node>();
    receivers_.push_back(node);
    return node;
  }

  Result<T, WaitError> finish_recv(const std::shared_ptr<Node>& node, bool woken) {
    std::lock_guard l(m_);
    if (!woken) {
      std::erase(receivers_, node);
      return err(WaitError::cancelled);
    }
    if (node->item) return Result<T, WaitError>(std::move(*node->item));
    return err(WaitError::closed);
  }

  const std::size_t capacity_;
  mutable std::mutex m_;
  bool closed_ = false;
  std::deque<T> buffer_;
  std::deque<std::shared_ptr<Node>> senders_;
  std::deque<std::shared_ptr<Node>> receivers_;
};

}  // namespace qv::rt
