#include "qv/session/raced_reading.h"

#include <boost/asio/this_coro.hpp>

#include <variant>
#include <vector>

#include "underway.h"

namespace qv::session {

namespace {

RacedReading::Item cancelled_item() { return RacedReading::Item{err(AppError::cancelled())}; }

bool is_cancelled(const AppError& e) { return std::holds_alternative<AppError::Cancelled>(e.value); }

// The call keeps its step and the connection alive while it runs; a
// reader's call has no end of its own to tell.
boost::asio::awaitable<std::optional<StatementEnd>> run_call(std::shared_ptr<RacedReading::Step> step,
                                                             std::shared_ptr<Underway> u) {
  co_await (*step)(*u->held);
  co_return std::nullopt;
}

}  // namespace

RacedReading::RacedReading(rt::Clock& clock, HeldConnection held, rt::CancelSignal cancel)
    : clock_(&clock),
      cancel_(racing_signal(held, cancel)),
      request_(cancel),
      u_(std::make_shared<Underway>(Underway{std::move(held), {}, nullptr, {}, 0})) {}

RacedReading::RacedReading(RacedReading&&) noexcept = default;
RacedReading& RacedReading::operator=(RacedReading&&) noexcept = default;
RacedReading::~RacedReading() = default;

driver::DriverConnection* RacedReading::connection() const { return u_ ? u_->held.handle->conn.get() : nullptr; }

bool RacedReading::left_running() const { return !u_; }

void RacedReading::then(Step step) {
  if (u_) u_->after = std::move(step);
}

boost::asio::awaitable<void> RacedReading::leave(std::optional<Item> taken) {
  InFlight rest;
  if (taken) rest.taken = std::move(*taken);
  leave_running(co_await boost::asio::this_coro::executor, *clock_, std::move(u_), std::move(rest), request_);
}

Answer<void> RacedReading::race_call(std::shared_ptr<Step> step) {
  if (!u_) co_return err(AppError::cancelled());
  u_->stream.reset();
  if (request_.is_cancelled()) co_return err(AppError::cancelled());
  auto pending = co_await Pending<std::optional<StatementEnd>>::begin(run_call(std::move(step), u_));
  if (co_await pending.take(cancel_)) co_return Done{};
  InFlight rest;
  rest.call.emplace(std::move(pending));
  leave_running(co_await boost::asio::this_coro::executor, *clock_, std::move(u_), std::move(rest), request_);
  co_return err(AppError::cancelled());
}

Answer<void> RacedReading::start(driver::StatementRequest request) {
  if (!u_) co_return err(AppError::cancelled());
  u_->stream.reset();
  // Nothing is underway yet: the reader ends as cancelled and finishes as
  // it would have.
  if (request_.is_cancelled()) co_return err(AppError::cancelled());
  u_->request = std::move(request);
  auto started = co_await start_racing(*clock_, u_, cancel_);
  if (!started) co_return err(AppError::cancelled());
  if (!*started) {
    // The driver's own word on the cancel: a cancel may still be on its way
    // to the server, so the connection is settled apart before it is used
    // again.
    if (request_.is_cancelled() && is_cancelled(started->error()))
      leave_settling(co_await boost::asio::this_coro::executor, *clock_, std::move(u_));
    co_return err(std::move(started->error()));
  }
  u_->stream = std::move(**started);
  co_return Done{};
}

boost::asio::awaitable<RacedReading::Item> RacedReading::next() {
  if (!u_ || !u_->stream) co_return cancelled_item();
  // Heard between items on every kind, a driver that answers its own
  // cancels included: a reader stops at once, whatever the server does.
  if (request_.is_cancelled()) {
    co_await leave(std::nullopt);
    co_return cancelled_item();
  }
  auto pulled = co_await pull_racing(*clock_, u_, cancel_);
  if (!pulled) co_return cancelled_item();
  // An item that came with the cancel is dropped as the reading ends: the
  // connection is seen out apart, whatever the stream still yields, and the
  // statement's end is read from that item on.
  if (request_.is_cancelled()) {
    co_await leave(std::move(*pulled));
    co_return cancelled_item();
  }
  co_return std::move(*pulled);
}

boost::asio::awaitable<void> RacedReading::abandon() {
  if (!u_ || !u_->stream) co_return;
  co_await drain_abandoned_result(*clock_, *u_->stream, u_->request.cancel);
  u_->stream.reset();
}

boost::asio::awaitable<void> RacedReading::finish() {
  if (!u_) co_return;
  u_->stream.reset();
  if (u_->after) {
    // A cancel an abandoned statement's drain sent reaches nothing after it;
    // one that may still arrive leaves nothing more to send.
    if (co_await u_->held->settle()) co_await u_->after(*u_->held);
    else u_->held.handle->cut_off = true;
  }
  u_.reset();
}

namespace {

// The settings travel in the coroutine's own frame, not in the step that
// made it.
boost::asio::awaitable<void> put_back(driver::DriverConnection& conn, std::vector<driver::SettingPair> saved) {
  (void)co_await conn.write_settings(std::move(saved));
}

}  // namespace

Answer<void> RacedReading::keep_settings() {
  auto saved = co_await call<std::vector<driver::SettingPair>>(
      [](driver::DriverConnection& conn) { return conn.read_settings(); });
  if (!saved) co_return err(std::move(saved.error()));
  then([saved = std::move(*saved)](driver::DriverConnection& conn) { return put_back(conn, saved); });
  co_return Done{};
}

}  // namespace qv::session
