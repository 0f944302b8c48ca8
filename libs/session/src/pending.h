// One step of a driver's (the start of a statement, the next item of its
// stream) that goes on by itself once begun, so that the engine can stop
// waiting for it without cutting the driver off halfway through a step: a
// cancelled request is answered at once, and whoever takes the connection
// over waits for the step instead, or gives it up through Asio.
//
// The step runs on the caller's executor, which must be a strand (every
// spawn of the program gives one): the driver is never entered from two
// threads at once, and the Asio cancellation of `abandon` is emitted on the
// step's own strand.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>

#include "qv/runtime/cancel.h"
#include "qv/runtime/fault.h"

namespace qv::session {

// Waits until `a` or `b` fires. The waiting coroutine is held by a timer of
// the runtime's (one that never expires by itself), never by either
// signal: a signal that outlives the runtime (a begun request's, kept in
// its registry) would otherwise keep the coroutine, and whatever it owns,
// alive past the runtime's end. The signals hold the timer weakly.
inline boost::asio::awaitable<void> until_either(rt::CancelSignal a, rt::CancelSignal b) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, boost::asio::steady_timer::time_point::max());
  // A signal fires on any thread; the timer is touched on the waiter's
  // strand alone, after the wait below has begun.
  auto fire = [weak = std::weak_ptr<boost::asio::steady_timer>(timer), ex] {
    boost::asio::post(ex, [weak] {
      if (auto t = weak.lock()) t->cancel();
    });
  };
  auto on_a = a.on_cancel(fire);
  auto on_b = b.on_cancel(fire);
  if (a.is_cancelled() || b.is_cancelled()) co_return;
  boost::system::error_code ec;
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

template <class T>
class Pending {
 public:
  // Begins `step` on the caller's strand; it runs once the caller waits.
  static boost::asio::awaitable<Pending> begin(boost::asio::awaitable<T> step) {
    auto state = std::make_shared<State>();
    auto ex = co_await boost::asio::this_coro::executor;
    boost::asio::co_spawn(ex, run(state, std::move(step)),
                          boost::asio::bind_cancellation_slot(state->stop.slot(), [state](std::exception_ptr e) {
                            if (e && !aborted(e)) rt::report_fault(e);
                          }));
    co_return Pending(std::move(state));
  }

  // The step's answer once it came, or none when `stop` fired first (the
  // step goes on). An answer that is there already wins over the signal.
  boost::asio::awaitable<std::optional<T>> take(rt::CancelSignal stop) {
    if (!state_->finished) co_await until_either(state_->done, stop);
    if (!state_->finished) co_return std::nullopt;
    co_return std::move(state_->value);
  }

  // Waits for the step to end by itself.
  boost::asio::awaitable<void> finish() {
    if (!state_->finished) (void)co_await state_->done.wait();
  }

  // Cancels the step through Asio and waits until it has ended.
  boost::asio::awaitable<void> abandon() {
    if (state_->finished) co_return;
    state_->stop.emit(boost::asio::cancellation_type::terminal);
    co_await finish();
  }

  bool finished() const { return state_->finished; }

 private:
  struct State {
    std::optional<T> value;  // empty after an exception or an Asio cancellation
    bool finished = false;
    rt::CancelSignal done;
    boost::asio::cancellation_signal stop;
  };
  explicit Pending(std::shared_ptr<State> s) : state_(std::move(s)) {}

  static boost::asio::awaitable<void> run(std::shared_ptr<State> state, boost::asio::awaitable<T> step) {
    struct Ended {
      State& s;
      ~Ended() {
        s.finished = true;
        s.done.cancel();
      }
    } ended{*state};
    state->value.emplace(co_await std::move(step));
  }

  static bool aborted(const std::exception_ptr& e) {
    try {
      std::rethrow_exception(e);
    } catch (const boost::system::system_error& se) {
      return se.code() == boost::asio::error::operation_aborted;
    } catch (...) {
      return false;
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace qv::session
