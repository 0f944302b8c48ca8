// A window's end of one feed channel for the broker tests: a bounded send
// queue the test drains by hand (so a slow window is a window nobody drains),
// the end marker, and a window that can go away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/json.h"
#include "qv/shell/command_sink.h"

namespace qv::commands::testing {

class FeedWindow final : public shell::Channel {
 public:
  // `room`: how many messages the send queue holds before a send must wait;
  // 0 is a window that takes everything at once. `largest`: a message
  // longer than this is refused as too large for the window's socket.
  explicit FeedWindow(std::size_t room = 0, std::size_t largest = SIZE_MAX) : room_(room), largest_(largest) {}

  bool send(Json message) override {
    std::string text = write_json(message);
    return try_send_text(text);
  }
  bool try_send(Json& message) override {
    std::string text = write_json(message);
    return try_send_text(text);
  }
  bool try_send_text(std::string& text) override {
    std::lock_guard l(m_);
    refused_.reset();
    if (ended_ || gone_) return false;
    if (text.size() > largest_) {
      refused_ = kTooLarge;
      return false;
    }
    if (room_ && queue_.size() >= room_) return false;
    queue_.push_back(std::move(text));
    if (!room_) drain_locked();
    cv_.notify_all();
    return true;
  }
  void when_writable(std::function<void()> fn) override {
    {
      std::lock_guard l(m_);
      if (!(ended_ || gone_) && room_ && queue_.size() >= room_) {
        waiters_.push_back(std::move(fn));
        cv_.notify_all();
        return;
      }
    }
    fn();
  }
  void end() override {
    std::lock_guard l(m_);
    ended_ = true;
    cv_.notify_all();
  }
  bool closed() const override {
    std::lock_guard l(m_);
    return ended_ || gone_;
  }
  void on_close(std::function<void()>) override {}
  std::optional<std::string> refusal() const override {
    std::lock_guard l(m_);
    return refused_;
  }
  // What the window says of a message it refuses as too large.
  static constexpr const char* kTooLarge = "a message too large for this window";
  std::uint64_t sent() const override {
    std::lock_guard l(m_);
    return received_.size() + queue_.size();
  }

  // The window takes up to n queued messages, making room.
  void take(std::size_t n = SIZE_MAX) { wake(take_locked(n)); }
  // The window goes away: sends fail and waiting producers wake.
  void go_away() {
    std::vector<std::function<void()>> w;
    {
      std::lock_guard l(m_);
      gone_ = true;
      w.swap(waiters_);
    }
    for (auto& f : w) f();
  }

  std::size_t queued() const {
    std::lock_guard l(m_);
    return queue_.size();
  }
  std::size_t waiting_senders() const {
    std::lock_guard l(m_);
    return waiters_.size();
  }
  // Waits until `n` messages stand queued or received (a hang guard, never a
  // measure), or until the channel ends when `n` is 0.
  bool wait_for(std::size_t n, std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, guard, [&] { return n ? received_.size() + queue_.size() >= n : ended_; });
  }
  bool wait_for_waiting_sender(std::chrono::seconds guard = std::chrono::seconds(60)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, guard, [&] { return !waiters_.empty(); });
  }
  bool wait_for_end(std::chrono::seconds guard = std::chrono::seconds(60)) { return wait_for(0, guard); }
  bool ended() const {
    std::lock_guard l(m_);
    return ended_;
  }
  // Everything the window has taken so far, parsed.
  std::vector<Json> received() {
    take(0);
    std::lock_guard l(m_);
    std::vector<Json> out;
    for (auto& t : received_) out.push_back(*parse_json(t));
    return out;
  }
  // Everything sent so far, queued or taken, parsed; takes nothing.
  std::vector<Json> all() const {
    std::lock_guard l(m_);
    std::vector<Json> out;
    for (auto& t : received_) out.push_back(*parse_json(t));
    for (auto& t : queue_) out.push_back(*parse_json(t));
    return out;
  }

 private:
  std::vector<std::function<void()>> take_locked(std::size_t n) {
    std::lock_guard l(m_);
    for (std::size_t i = 0; i < n && !queue_.empty(); ++i) {
      received_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    cv_.notify_all();
    if (room_ && queue_.size() >= room_) return {};
    return std::exchange(waiters_, {});
  }
  void drain_locked() {
    while (!queue_.empty()) {
      received_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  static void wake(std::vector<std::function<void()>> w) {
    for (auto& f : w) f();
  }

  std::size_t room_;
  std::size_t largest_;
  std::optional<std::string> refused_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  std::vector<std::string> received_;
  std::vector<std::function<void()>> waiters_;
  bool ended_ = false;
  bool gone_ = false;
};

}  // namespace qv::commands::testing
