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
#include "qv/runtime/messages.h"

namespace qv::rt {

template <class T>
class Channel {
 public:
  // `capacity` items fit without a consumer; at least 1.
  explicit Channel(std::size_t capacity) : core_(std::make_shared<Core>(capacity)) {
    if (capacity == 0) throw Bug(msg::kChannelNeedsRoomLeast);
  }
  // Closes the channel. Waiters woken by it touch only state they share, so
  // the channel may go while they resume.
  ~Channel() { core_->close(); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  boost::asio::awaitable<Result<void, WaitError>> send(T v, CancelSignal cancel = CancelSignal::none()) {
    auto core = core_;
    co_await detail::cancellation_point();
    auto step = core->begin_send(std::move(v), cancel);
    if (auto* done = std::get_if<Result<void, WaitError>>(&step)) co_return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    bool woken = co_await detail::wait_async(node->w, std::move(cancel));
    co_return core->finish_send(node, woken);
  }

  Result<void, WaitError> send_blocking(T v, CancelSignal cancel = CancelSignal::none()) {
    auto core = core_;
    auto step = core->begin_send(std::move(v), cancel);
    if (auto* done = std::get_if<Result<void, WaitError>>(&step)) return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    return core->finish_send(node, detail::wait_blocking(node->w, cancel));
  }

  // Queues v when there is room now; false (v untouched) when the channel is
  // full or closed.
  bool try_send(T& v) {
    std::lock_guard l(core_->m);
    if (core_->closed || (core_->buffer.size() >= core_->capacity && core_->receivers.empty())) return false;
    core_->deliver(v);
    return true;
  }
  bool try_send(T&& v) { return try_send(v); }

  boost::asio::awaitable<Result<T, WaitError>> recv(CancelSignal cancel = CancelSignal::none()) {
    auto core = core_;
    co_await detail::cancellation_point();
    auto step = core->begin_recv(cancel);
    if (auto* done = std::get_if<Result<T, WaitError>>(&step)) co_return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    bool woken = co_await detail::wait_async(node->w, std::move(cancel));
    co_return core->finish_recv(node, woken);
  }

  Result<T, WaitError> recv_blocking(CancelSignal cancel = CancelSignal::none()) {
    auto core = core_;
    auto step = core->begin_recv(cancel);
    if (auto* done = std::get_if<Result<T, WaitError>>(&step)) return std::move(*done);
    auto node = std::get<std::shared_ptr<Node>>(std::move(step));
    return core->finish_recv(node, detail::wait_blocking(node->w, cancel));
  }

  std::optional<T> try_recv() {
    std::lock_guard l(core_->m);
    if (core_->buffer.empty()) return std::nullopt;
    return core_->take_front();
  }

  // Refuses further sends and wakes every waiter. Idempotent.
  void close() { core_->close(); }

  bool is_closed() const {
    std::lock_guard l(core_->m);
    return core_->closed;
  }
  std::size_t size() const {
    std::lock_guard l(core_->m);
    return core_->buffer.size();
  }
  std::size_t capacity() const noexcept { return core_->capacity; }
  // Producers held by a full channel, consumers held by an empty one.
  std::size_t waiting_senders() const {
    std::lock_guard l(core_->m);
    return core_->senders.size();
  }
  std::size_t waiting_receivers() const {
    std::lock_guard l(core_->m);
    return core_->receivers.size();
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

  // Everything a waiter touches, shared with the waiters.
  struct Core {
    explicit Core(std::size_t c) : capacity(c) {}

    // Under m: hands v to the first live waiting consumer, or buffers it.
    void deliver(T& v) {
      while (!receivers.empty()) {
        auto r = std::move(receivers.front());
        receivers.pop_front();
        if (detail::wake(r->w)) {
          r->item.emplace(std::move(v));
          return;
        }
      }
      buffer.push_back(std::move(v));
    }

    // Under m: the front item; the first live waiting producer fills the room.
    T take_front() {
      T v = std::move(buffer.front());
      buffer.pop_front();
      while (!senders.empty()) {
        auto s = std::move(senders.front());
        senders.pop_front();
        if (detail::wake(s->w)) {
          buffer.push_back(std::move(*s->item));
          s->item.reset();
          break;
        }
      }
      return v;
    }

    SendStep begin_send(T v, const CancelSignal& cancel) {
      std::lock_guard l(m);
      if (closed) return Result<void, WaitError>(err(WaitError::closed));
      if (cancel.is_cancelled()) return Result<void, WaitError>(err(WaitError::cancelled));
      if (buffer.size() < capacity || !receivers.empty()) {
        deliver(v);
        return Result<void, WaitError>{};
      }
      auto node = std::make_shared<Node>();
      node->item.emplace(std::move(v));
      senders.push_back(node);
      return node;
    }

    Result<void, WaitError> finish_send(const std::shared_ptr<Node>& node, bool woken) {
      std::lock_guard l(m);
      if (!woken) {
        std::erase(senders, node);
        return err(WaitError::cancelled);
      }
      if (node->item) return err(WaitError::closed);  // woken by close, item not taken
      return {};
    }

    RecvStep begin_recv(const CancelSignal& cancel) {
      std::lock_guard l(m);
      if (cancel.is_cancelled()) return Result<T, WaitError>(err(WaitError::cancelled));
      if (!buffer.empty()) return Result<T, WaitError>(take_front());
      if (closed) return Result<T, WaitError>(err(WaitError::closed));
      auto node = std::make_shared<Node>();
      receivers.push_back(node);
      return node;
    }

    Result<T, WaitError> finish_recv(const std::shared_ptr<Node>& node, bool woken) {
      std::lock_guard l(m);
      if (!woken) {
        std::erase(receivers, node);
        return err(WaitError::cancelled);
      }
      if (node->item) return Result<T, WaitError>(std::move(*node->item));
      return err(WaitError::closed);
    }

    void close() {
      std::lock_guard l(m);
      closed = true;
      // Woken without their item taken (or given), they answer closed.
      for (auto& n : senders) detail::wake(n->w);
      for (auto& n : receivers) detail::wake(n->w);
      senders.clear();
      receivers.clear();
    }

    const std::size_t capacity;
    std::mutex m;
    bool closed = false;
    std::deque<T> buffer;
    std::deque<std::shared_ptr<Node>> senders;
    std::deque<std::shared_ptr<Node>> receivers;
  };

  std::shared_ptr<Core> core_;
};

}  // namespace qv::rt
