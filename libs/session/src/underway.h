// A statement on its connection, owned apart from the run that started it.
// A request the person stopped waits a moment for the server's own answer
// (StopGrace); a statement still underway past that is handed to a task of
// its own, which goes on reading it in the background, holding the
// connection, until the driver lets go of it (and tells how it ended) or
// the session is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pending.h"
#include "qv/session/session.h"

namespace qv::session {

struct Underway {
  HeldConnection held;
  driver::StatementRequest request;
  std::unique_ptr<driver::ResultStream> stream;
  // What is still done on the connection once the statement has let go of
  // it and it was settled (a reader's print settings put back); never on a
  // connection given up as its session closes.
  std::function<boost::asio::awaitable<void>(driver::DriverConnection&)> after;
  // Rows of the statement its request already took: counted into what the
  // statement is told to have given, once it ends.
  std::uint64_t rows = 0;
};

using Started = qv::Result<std::unique_ptr<driver::ResultStream>, AppError>;
using Pulled = std::optional<qv::Result<driver::ResultItem, AppError>>;

// The driver's start of the statement, and one pull of its stream; each
// keeps the statement alive while it runs.
boost::asio::awaitable<Started> start_statement(std::shared_ptr<Underway> u);
boost::asio::awaitable<Pulled> pull_item(std::shared_ptr<Underway> u);

// The step a stopped run gave up waiting for, if any, and an item the
// stream yielded that the request no longer took (it came with the cancel):
// the statement's end is read from them first.
struct InFlight {
  std::optional<Pending<Started>> start;
  std::optional<Pending<Pulled>> pull;
  // Another call of the driver's on the connection: a plan, an estimate,
  // the question whether a result is editable, whose answer is of no use
  // now (none), or a change of structure, which tells how it ended.
  std::optional<Pending<std::optional<StatementEnd>>> call;
  std::optional<Pulled> taken;
};

// Hands a statement that runs on past its request's answer over to a task
// of its own on the caller's strand, which waits for the step in flight,
// reads what the stream still yields up to its end (and how it ended: its
// rows and counts, the server's refusal or its word that it stopped), lets
// the driver settle the connection (a driver that waits for the server's
// word on the cancel waits there) and then releases it. Until then the
// connection says it holds a statement left running. Once its session
// closes (ConnectionHandle::closing) the statement is given up at once: the
// step is abandoned, the stream dropped unsettled, and the connection is
// cut off, to go with its handle. `strand` is the one the steps in flight
// run on.
void leave_running(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u,
                   InFlight in_flight, rt::CancelSignal cancel);

// A stopped statement whose request was answered by its own end (or by the
// server's word that it stopped it): while a cancel sent for it is still on
// its way to the server, the connection waits for it apart, saying so,
// before it takes anything else; otherwise it is let go at once.
void leave_settling(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u);

// The signal a stopped statement's waits race: raised kStopGrace after the
// request's own cancel, so that whatever the server answers the cancel with
// in that time (its rows and counts, its refusal, its word that it stopped)
// is what the request answers, and only a server that says nothing by then
// leaves its statement running. A session closing has nobody to answer: its
// moment passes at once. Its timer ends with this object.
class StopGrace {
 public:
  StopGrace(rt::Clock& clock, const boost::asio::any_io_executor& strand, const rt::CancelSignal& cancel,
            const rt::CancelSignal& closing);
  ~StopGrace();
  StopGrace(const StopGrace&) = delete;
  StopGrace& operator=(const StopGrace&) = delete;
  const rt::CancelSignal& signal() const { return passed_; }

 private:
  rt::CancelSignal passed_;
  rt::CancelSignal done_;
  rt::CancelSignal::Registration on_cancel_;
  rt::CancelSignal::Registration on_closing_;
};

// The statement's start, and one pull of its stream, each racing `give_up`:
// none when that came first, and the statement is then left running
// (leave_running, on the caller's strand), `u` emptied.
boost::asio::awaitable<std::optional<Started>> start_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                            rt::CancelSignal give_up);
boost::asio::awaitable<std::optional<Pulled>> pull_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                          rt::CancelSignal give_up);

// The signal a statement's steps race: `signal`, or none on a connection
// whose driver answers its cancel itself (DriverConnection::answers_its_cancel),
// which is waited for instead.
inline rt::CancelSignal racing_signal(const HeldConnection& held, const rt::CancelSignal& signal) {
  return held->answers_its_cancel() ? rt::CancelSignal::none() : signal;
}

// The drain of drain_abandoned_result up to `deadline`.
boost::asio::awaitable<void> drain_until(rt::Clock& clock, driver::ResultStream& stream, rt::CancelSignal signal,
                                         Steady deadline);

}  // namespace qv::session
