// A statement on its connection, owned apart from the run that started it:
// a cancelled request is answered at once on the engine's own signal, and
// whatever the driver is still doing for the statement (a start or a pull
// in flight, rows the server still sends, a server that never answered the
// cancel) goes on in the background, holding the connection, until the
// driver lets go of it or the session is closed.
#pragma once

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
};

using Started = qv::Result<std::unique_ptr<driver::ResultStream>, AppError>;
using Pulled = std::optional<qv::Result<driver::ResultItem, AppError>>;

// The driver's start of the statement, and one pull of its stream; each
// keeps the statement alive while it runs.
boost::asio::awaitable<Started> start_statement(std::shared_ptr<Underway> u);
boost::asio::awaitable<Pulled> pull_item(std::shared_ptr<Underway> u);

// The step a cancelled run stopped waiting for, if any, and whether the
// stream had already said its last (an end or an error): the connection is
// then only settled.
struct InFlight {
  std::optional<Pending<Started>> start;
  std::optional<Pending<Pulled>> pull;
  // Another call of the driver's on the connection (a plan, an estimate,
  // the question whether a result is editable), its answer of no use now.
  std::optional<Pending<bool>> call;
  bool said_last = false;
};

// Hands a cancelled statement over to a task of its own on the caller's
// strand, which waits for the step in flight, drains what the stream still
// yields, lets the driver settle the connection (a driver that waits for the
// server's word on the cancel waits there) and then releases it. Until then
// the connection says it holds a statement left running. Once its session
// closes (ConnectionHandle::closing) the statement is given up at once: the
// step is abandoned, the stream dropped unsettled, and the connection is
// cut off, to go with its handle.
// `strand` is the one the steps in flight run on.
void leave_running(const boost::asio::any_io_executor& strand, rt::Clock& clock, std::shared_ptr<Underway> u,
                   InFlight in_flight, rt::CancelSignal cancel);

// The statement's start, and one pull of its stream, each racing the
// request's cancel: none when the cancel came first, and the statement is
// then left running (leave_running, on the caller's strand), `u` emptied.
boost::asio::awaitable<std::optional<Started>> start_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                            rt::CancelSignal cancel);
boost::asio::awaitable<std::optional<Pulled>> pull_racing(rt::Clock& clock, std::shared_ptr<Underway>& u,
                                                          rt::CancelSignal cancel);

// The signal a statement's steps race: the request's cancel, or none on a
// connection whose driver answers its cancel itself
// (DriverConnection::answers_its_cancel), which is waited for instead.
inline rt::CancelSignal racing_signal(const HeldConnection& held, const rt::CancelSignal& cancel) {
  return held->answers_its_cancel() ? rt::CancelSignal::none() : cancel;
}

// The drain of drain_abandoned_result up to `deadline`.
boost::asio::awaitable<void> drain_until(rt::Clock& clock, driver::ResultStream& stream, rt::CancelSignal signal,
                                         Steady deadline);

}  // namespace qv::session
