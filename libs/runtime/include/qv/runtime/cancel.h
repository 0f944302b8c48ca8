// CancelSignal: a cheap, shareable, thread-safe "stop" flag with waiters.
// Copies share one flag. Cancelling wakes every coroutine awaiting wait()
// and every runtime wait that was given the signal, and runs the callbacks
// registered with on_cancel().
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace qv::rt {

namespace detail {
struct CancelState;
}

class CancelSignal {
 public:
  // A fresh signal that has not fired.
  CancelSignal();
  // A signal that never fires: the default of every wait that takes one.
  static CancelSignal none() noexcept { return CancelSignal(nullptr); }

  // Fires the signal (once; later calls do nothing). Callbacks run on the
  // calling thread before cancel() returns.
  void cancel() const;
  bool is_cancelled() const noexcept;
  // False for none().
  bool can_fire() const noexcept { return state_ != nullptr; }

  // A signal that fires when this one does, and can also be fired alone.
  CancelSignal child() const;

  // Keeps a callback registered; deregisters it when destroyed. A callback
  // that is already running on another thread may still finish after the
  // registration is gone, so it should hold what it touches by ownership.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();
    void reset() noexcept;

   private:
    friend class CancelSignal;
    Registration(std::weak_ptr<detail::CancelState> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
    std::weak_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
  };

  // Runs fn when the signal fires, at once (on this thread) if it has fired.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const;

  // Completes when the signal fires (answers true). Can be raced with other
  // awaits; when the wait itself is cancelled through Asio it answers false.
  // On none() it only ends by Asio cancellation.
  boost::asio::awaitable<bool> wait() const;

  friend bool operator==(const CancelSignal& a, const CancelSignal& b) noexcept { return a.state_ == b.state_; }

 private:
  explicit CancelSignal(std::shared_ptr<detail::CancelState> s) noexcept : state_(std::move(s)) {}
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace qv::rt
