// A stopped statement whose server side the engine no longer waits for: the
// moment a stop waits for the server's own answer, the task that sees a
// statement out on its connection and reads how it ended, and the wait for
// that end.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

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

// ---- the moment a stop waits for the server ---------------------------------------------------------------

namespace {

boost::asio::awaitable<void> pass_after_grace(rt::Clock& clock, rt::CancelSignal passed, rt::CancelSignal done) {
  if (co_await clock.sleep_for(kStopGrace, done)) passed.cancel();
}

}  // namespace

StopGrace::StopGrace(rt::Clock& clock, const boost::asio::any_io_executor& strand, const rt::CancelSignal& cancel,
                     const rt::CancelSignal& closing) {
  on_closing_ = closing.on_cancel([passed = passed_] { passed.cancel(); });
  // The timer starts on the thread that raised the cancel; it runs on the
  // request's strand like every other step of the run.
  on_cancel_ = cancel.on_cancel([&clock, strand, passed = passed_, done = done_] {
    if (done.is_cancelled()) return;
    boost::asio::co_spawn(strand, pass_after_grace(clock, passed, done), [](std::exception_ptr e) {
      if (e) rt::report_fault(e);
    });
  });
}

StopGrace::~StopGrace() {
  on_cancel_.reset();
  on_closing_.reset();
  done_.cancel();
}

// ---- seeing a statement out -------------------------------------------------------------------------------

namespace {

// What the statement's task leaves behind on every road out, in this
// order: the connection no longer says it holds the statement, the
// connection is released, and the waiters on its end and on the connection
// are woken.
struct SeenOut {
  SharedHandle handle;
  std::shared_ptr<LeftStatement> left;
  std::shared_ptr<Underway>& u;
  ~SeenOut() {
    handle->clear_left(left.get());
    u.reset();
    left->ended.cancel();
    left->freed.cancel();
  }
};

// How the statement ended, as its items say it.
struct EndWatch {
  std::uint64_t rows = 0;
  std::optional<StatementEnd> end;

  static StatementEnd from_error(const AppError& e) {
    if (std::holds_alternative<AppError::Cancelled>(e.value)) return StatementEnd{StatementEnd::Cancelled{}};
    return StatementEnd{StatementEnd::Failed{e}};
  }
  // Takes one item; answers whether more may come.
  bool take(const Pulled& pulled) {
    if (!pulled) {
      end = StatementEnd{StatementEnd::Failed{result_cut_short()}};
      return false;
    }
    if (!*pulled) {
      end = from_error(pulled->error());
      return false;
    }
    const driver::ResultItem& item = **pulled;
    if (const auto* c = std::get_if<driver::ChunkItem>(&item)) {
      rows += c->chunk.rows.size();
      return true;
    }
    if (const auto* e = std::get_if<driver::EndItem>(&item)) {
      StatementEnd::Finished finished;
      finished.rows = rows;
      if (e->affected) finished.affected = std::to_string(*e->affected);
      end = StatementEnd{std::move(finished)};
      return false;
    }
    return true;
  }
};

enum class StepEnd { Itself, Closing };

// Waits for a step in flight, or gives it up as the session closes.
template <class T>
boost::asio::awaitable<StepEnd> step_ends(Pending<T>& step, rt::CancelSignal closing) {
  (void)co_await (step.finish() || closing.wait());
  if (step.finished()) co_return StepEnd::Itself;
  co_await step.abandon();
  co_return StepEnd::Closing;
}

// The session's transaction once a statement finished, where the kind keeps
// transactions and can say.
boost::asio::awaitable<std::optional<TxState>> transaction_after(driver::DriverConnection& conn) {
  if (!conn.capabilities().transactions) co_return std::nullopt;
  auto state = co_await conn.transaction_state();
  if (!state || state->state == TxState::Unknown) co_return std::nullopt;
  co_return state->state;
}

// Lets the driver settle the connection, racing the session's close; false
// when the close came first.
boost::asio::awaitable<bool> settle_or_close(ConnectionHandle& handle) {
  auto settled = co_await (handle.conn->settle() || handle.closing.wait());
  if (settled.index() == 1) co_return false;
  if (!std::get<0>(settled)) handle.cut_off = true;
  co_return true;
}

boost::asio::awaitable<void> see_out(std::shared_ptr<Underway> u, InFlight in_flight, rt::CancelSignal cancel,
                                     std::shared_ptr<LeftStatement> left) {
  SharedHandle handle = u->held.handle;
  SeenOut seen{handle, left, u};
  const rt::CancelSignal closing = handle->closing;
  EndWatch watch{u->rows, std::nullopt};
  // Whether the stream may still yield anything; whether the statement was
  // given up halfway as its session closes (the connection then goes
  // unsettled and unclosed).
  bool live = u->stream != nullptr;
  bool cut = false;
  // A start, or any other call, is the driver's to bound: given up only as
  // the session closes, since a connection left halfway through one could
  // not be settled.
  if (in_flight.call) {
    if (co_await step_ends(*in_flight.call, closing) != StepEnd::Itself) cut = true;
    else if (auto said = co_await in_flight.call->take(rt::CancelSignal::none()); said && *said) watch.end = **said;
  }
  if (!cut && in_flight.start) {
    if (co_await step_ends(*in_flight.start, closing) == StepEnd::Itself) {
      auto answer = co_await in_flight.start->take(rt::CancelSignal::none());
      if (answer && *answer) {
        u->stream = std::move(**answer);
        live = true;
      } else if (answer) {
        watch.end = EndWatch::from_error(answer->error());
      }
    } else {
      cut = true;
    }
  }
  if (!cut && live && in_flight.taken) live = watch.take(*in_flight.taken);
  if (!cut && live && in_flight.pull) {
    if (co_await step_ends(*in_flight.pull, closing) == StepEnd::Itself) {
      auto pulled = co_await in_flight.pull->take(rt::CancelSignal::none());
      live = pulled && watch.take(*pulled);
    } else {
      cut = true;
    }
  }
  // What the stream still yields is read to its end, however long the
  // server takes: the person is told how the statement ended, and the
  // session's close is the way out meanwhile. The cancel stays raised, so
  // that a driver that watches it stops the statement where it can.
  cancel.cancel();
  auto ex = co_await boost::asio::this_coro::executor;
  for (std::size_t read = 0; !cut && live && u->stream; ++read) {
    if (closing.is_cancelled()) {
      cut = true;
      break;
    }
    // A stream whose items are all at hand would otherwise keep the strand
    // from everything else, the session's close included.
    if (read % 64 == 63) co_await boost::asio::post(ex, boost::asio::use_awaitable);
    auto next = co_await (u->stream->next() || closing.wait());
    if (next.index() == 1) {
      cut = true;
      break;
    }
    live = watch.take(std::get<0>(next));
  }
  // Dropped before the connection is settled: the driver's stream tells
  // its connection what is left to read off.
  u->stream.reset();
  if (cut) {
    handle->cut_off = true;
    left->set_end(StatementEnd{StatementEnd::GivenUp{}});
    handle->keep_told(left->request, left->told());
    co_return;
  }
  // The end is said as soon as it is read. Where a cancel sent for the
  // statement is still on its way to the server, the connection waits for
  // it, saying so, and the transaction is read once it may be used again.
  const bool waits = handle->conn->cancel_on_its_way();
  if (!waits && !co_await settle_or_close(*handle)) cut = true;
  auto told_end = [&](std::optional<TxState> tx) {
    if (!watch.end) return;
    if (auto* finished = std::get_if<StatementEnd::Finished>(&watch.end->value)) finished->transaction = tx;
    left->set_end(*watch.end);
  };
  if (!cut && !waits && !handle->cut_off) told_end(co_await transaction_after(*handle->conn));
  else told_end(std::nullopt);
  left->set_settling(waits);
  left->ended.cancel();
  if (left->ran_on) handle->keep_told(left->request, left->told());
  if (waits) {
    if (!co_await settle_or_close(*handle)) cut = true;
    // The cancel has arrived (or the connection is given up): what is kept
    // from here on no longer says the connection waits for it.
    left->set_settling(false);
    if (!cut && !handle->cut_off) told_end(co_await transaction_after(*handle->conn));
    if (left->ran_on) handle->keep_told(left->request, left->told());
  }
  if (!cut && !handle->cut_off && u->after && !closing.is_cancelled()) {
    auto after = co_await (u->after(*handle->conn) || closing.wait());
    cut = after.index() == 1;
  }
  if (cut) handle->cut_off = true;
}

void hand_over(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u,
               InFlight in_flight, rt::CancelSignal cancel, bool ran_on) {
  auto left = std::make_shared<LeftStatement>(clock.steady_now(), u->request.request_id, ran_on);
  u->held.handle->set_left(left);
  boost::asio::co_spawn(strand, see_out(std::move(u), std::move(in_flight), std::move(cancel), std::move(left)),
                        [](std::exception_ptr e) {
                          if (e) rt::report_fault(e);
                        });
}

}  // namespace

void leave_running(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u,
                   InFlight in_flight, rt::CancelSignal cancel) {
  hand_over(strand, clock, std::move(u), std::move(in_flight), std::move(cancel), true);
}

void leave_settling(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u) {
  if (!u) return;
  u->stream.reset();
  if (!u->held->cancel_on_its_way()) {
    u.reset();
    return;
  }
  hand_over(strand, clock, std::move(u), InFlight{}, rt::CancelSignal::none(), false);
}

namespace {

template <class T>
boost::asio::awaitable<std::optional<T>> step_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                     rt::CancelSignal give_up, boost::asio::awaitable<T> step) {
  auto pending = co_await Pending<T>::begin(std::move(step));
  auto answer = co_await pending.take(give_up);
  if (answer) co_return answer;
  InFlight in_flight;
  if constexpr (std::is_same_v<T, Started>) in_flight.start.emplace(std::move(pending));
  else in_flight.pull.emplace(std::move(pending));
  rt::CancelSignal cancel = u->request.cancel;
  leave_running(co_await boost::asio::this_coro::executor, clock, std::move(u), std::move(in_flight),
                std::move(cancel));
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<Started>> start_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                            rt::CancelSignal give_up) {
  co_return co_await step_racing(clock, u, give_up, start_statement(u));
}

boost::asio::awaitable<std::optional<Pulled>> pull_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                          rt::CancelSignal give_up) {
  co_return co_await step_racing(clock, u, give_up, pull_item(u));
}

// ---- what became of a stopped statement -------------------------------------------------------------------

namespace {

// The request's own statement: answered once its end is read, saying
// whether the connection still waits for the cancel sent for it; asked
// again once that was said, answered once the connection no longer waits.
Answer<StoppedStatement> wait_ended(std::shared_ptr<const LeftStatement> left) {
  if (left->ended.is_cancelled() && left->waits_told()) {
    if (!left->freed.is_cancelled()) (void)co_await left->freed.wait();
    co_return left->told();
  }
  if (!left->ended.is_cancelled()) (void)co_await left->ended.wait();
  StoppedStatement told = left->told();
  if (told.connection_waits) left->tell_waits();
  co_return told;
}

Answer<StoppedStatement> wait_freed(std::shared_ptr<const LeftStatement> left) {
  if (!left->freed.is_cancelled()) (void)co_await left->freed.wait();
  co_return left->told();
}

Answer<StoppedStatement> answer_now(qv::Result<StoppedStatement, AppError> told) {
  if (!told) co_return err(told.error());
  co_return std::move(*told);
}

}  // namespace

// Not a coroutine itself: the statement is looked up as the wait is asked
// for, not once it first runs, so that the answer speaks of that moment.
Answer<StoppedStatement> wait_for_stopped_statement(Registry registry, std::string session,
                                                    std::optional<std::string> request) {
  auto handle = registry->work_handle(session);
  if (!handle) return answer_now(err(handle.error()));
  if (!*handle) return answer_now(StoppedStatement{});
  auto left = (*handle)->left();
  if (!request) return left ? wait_freed(std::move(left)) : answer_now(StoppedStatement{});
  if (left && left->request == *request) return wait_ended(std::move(left));
  if (auto kept = (*handle)->told(*request)) return answer_now(std::move(*kept));
  return answer_now(StoppedStatement{});
}

}  // namespace qv::session
