// A cancelled statement whose server side the engine no longer waits for:
// the task that sees it out on its connection, and the wait for its end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "messages.h"
#include "qv/store/log.h"
#include "race.h"
#include "underway.h"

namespace qv::session {

using namespace boost::asio::experimental::awaitable_operators;

boost::asio::awaitable<Started> start_statement(std::shared_ptr<Underway> u) {
  co_return co_await u->held->execute_query(u->request);
}

boost::asio::awaitable<Pulled> pull_item(std::shared_ptr<Underway> u) { co_return co_await u->stream->next(); }

namespace {

// What the statement's task leaves behind on every road out, in this
// order: the connection no longer says it holds the statement, the
// connection is released, and the waiters on its end are woken.
struct SeenOut {
  SharedHandle handle;
  std::shared_ptr<LeftStatement> left;
  std::shared_ptr<Underway>& u;
  ~SeenOut() {
    handle->clear_left(left.get());
    u.reset();
    left->ended.cancel();
  }
};

enum class StepEnd { Itself, OverBudget, Closing };

// Waits for a step in flight, within the budget when there is one, or
// gives it up as the session closes.
template <class T>
boost::asio::awaitable<StepEnd> step_ends(rt::Clock& clock, Pending<T>& step, rt::CancelSignal closing,
                                          std::optional<Steady> deadline) {
  // Told apart by what happened, not by which wait answered: a wait the
  // deadline cancelled answers too.
  if (deadline) (void)co_await race_deadline(clock, *deadline, step.finish() || closing.wait());
  else (void)co_await (step.finish() || closing.wait());
  if (step.finished()) co_return StepEnd::Itself;
  const StepEnd why = closing.is_cancelled() ? StepEnd::Closing : StepEnd::OverBudget;
  if (why == StepEnd::OverBudget)
    store::log_event(
        store::LogEvent{store::LogLevel::Warn, std::string(target::pump), std::string(msg::drain_over_budget), {}});
  co_await step.abandon();
  co_return why;
}

boost::asio::awaitable<void> see_out(rt::Clock& clock, std::shared_ptr<Underway> u, InFlight in_flight,
                                     rt::CancelSignal cancel, std::shared_ptr<LeftStatement> left) {
  SharedHandle handle = u->held.handle;
  SeenOut seen{handle, left, u};
  const rt::CancelSignal closing = handle->closing;
  const Steady deadline = clock.steady_now() + kDrainBudget;
  // Whether the stream may still yield anything; whether the statement was
  // given up halfway as its session closes (the connection then goes
  // unsettled and unclosed); whether its reading was abandoned past the
  // budget (the connection is still settled).
  bool live = u->stream != nullptr && !in_flight.said_last;
  bool cut = false;
  bool abandoned = false;
  // A start, or any other call, is the driver's to bound: given up only as
  // the session closes, since a connection left halfway through one could
  // not be settled.
  if (in_flight.call && co_await step_ends(clock, *in_flight.call, closing, std::nullopt) != StepEnd::Itself)
    cut = true;
  if (in_flight.start) {
    if (co_await step_ends(clock, *in_flight.start, closing, std::nullopt) == StepEnd::Itself) {
      auto answer = co_await in_flight.start->take(rt::CancelSignal::none());
      if (answer && *answer) {
        u->stream = std::move(**answer);
        live = true;
      }
    } else {
      cut = true;
    }
  }
  if (!cut && in_flight.pull) {
    switch (co_await step_ends(clock, *in_flight.pull, closing, deadline)) {
      case StepEnd::Itself: {
        auto pulled = co_await in_flight.pull->take(rt::CancelSignal::none());
        // An end, an error or the stream's last item: nothing more comes.
        if (!pulled || !*pulled || !**pulled || std::holds_alternative<driver::EndItem>(***pulled)) live = false;
        break;
      }
      case StepEnd::OverBudget: abandoned = true; break;
      case StepEnd::Closing: cut = true; break;
    }
  }
  if (!cut && !abandoned && live) {
    if (closing.is_cancelled()) {
      cut = true;
    } else {
      auto drained = co_await (drain_until(clock, *u->stream, cancel, deadline) || closing.wait());
      cut = drained.index() == 1;
    }
  }
  // Dropped before the connection is settled: the driver's stream tells
  // its connection what is left to read off.
  u->stream.reset();
  // A connection whose statement said its last is closed as any other once
  // its session closes, settled or not.
  if (!cut && !closing.is_cancelled()) {
    auto settled = co_await (handle->conn->settle() || closing.wait());
    cut = settled.index() == 1;
  }
  if (!cut && u->after && !closing.is_cancelled()) {
    auto after = co_await (u->after(*handle->conn) || closing.wait());
    cut = after.index() == 1;
  }
  if (cut) handle->cut_off = true;
}

}  // namespace

void leave_running(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u,
                   InFlight in_flight, rt::CancelSignal cancel) {
  auto left = std::make_shared<LeftStatement>();
  left->since = clock.steady_now();
  u->held.handle->set_left(left);
  boost::asio::co_spawn(strand, see_out(clock, std::move(u), std::move(in_flight), std::move(cancel), std::move(left)),
                        [](std::exception_ptr e) {
                          if (e) rt::report_fault(e);
                        });
}

namespace {

template <class T>
boost::asio::awaitable<std::optional<T>> step_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                     rt::CancelSignal cancel, boost::asio::awaitable<T> step) {
  auto pending = co_await Pending<T>::begin(std::move(step));
  auto answer = co_await pending.take(cancel);
  if (answer) co_return answer;
  InFlight in_flight;
  if constexpr (std::is_same_v<T, Started>) in_flight.start.emplace(std::move(pending));
  else in_flight.pull.emplace(std::move(pending));
  leave_running(co_await boost::asio::this_coro::executor, clock, std::move(u), std::move(in_flight),
                std::move(cancel));
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<Started>> start_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                            rt::CancelSignal cancel) {
  co_return co_await step_racing(clock, u, cancel, start_statement(u));
}

boost::asio::awaitable<std::optional<Pulled>> pull_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                          rt::CancelSignal cancel) {
  co_return co_await step_racing(clock, u, cancel, pull_item(u));
}

namespace {

Answer<bool> wait_left(qv::Result<std::shared_ptr<const LeftStatement>, AppError> left) {
  if (!left) co_return err(left.error());
  if (!*left) co_return false;
  (void)co_await (*left)->ended.wait();
  co_return true;
}

}  // namespace

// Not a coroutine itself: the statement is looked up as the wait is asked
// for, not once it first runs, so that the answer speaks of that moment.
Answer<bool> wait_for_left_statement(Registry registry, std::string session) {
  return wait_left(registry->left_statement(session));
}

}  // namespace qv::session
