// The changes of structure: the preview on the catalogue connection, and the
// change itself on the working connection, as a begun request that the
// person can stop like a console statement.
#include <boost/asio/this_coro.hpp>

#include "begun.h"
#include "qv/core/capabilities.h"
#include "qv/session/session.h"
#include "underway.h"

namespace qv::session {

namespace {

qv::Result<void, AppError> may_change_structure(SessionRegistry& registry, const std::string& session) {
  auto has = registry.session_has_duty(session, Duty::Ddl);
  if (!has) return err(has.error());
  if (!*has) return err(AppError::refused(std::string(*duty_refusal(Duty::Ddl))));
  return {};
}

using ChangeAnswer = qv::Result<driver::DdlReport, AppError>;

StatementEnd end_of(const ChangeAnswer& answer) {
  if (answer) return StatementEnd{StatementEnd::Finished{0, std::nullopt, std::nullopt}};
  if (std::holds_alternative<AppError::Cancelled>(answer.error().value)) return StatementEnd{StatementEnd::Cancelled{}};
  return StatementEnd{StatementEnd::Failed{answer.error()}};
}

// The driver's change, keeping the connection alive while it runs: its
// answer goes to `slot`, and a change that went through is told to
// `landed` as it lands, whether its request still waits for it or it was
// left running on the connection after the stop.
boost::asio::awaitable<std::optional<StatementEnd>> run_change(std::shared_ptr<Underway> u, driver::DdlChange change,
                                                               rt::CancelSignal cancel,
                                                               std::shared_ptr<std::optional<ChangeAnswer>> slot,
                                                               std::function<void()> landed) {
  auto answer = co_await u->held->execute_ddl(std::move(change), std::move(cancel));
  if (answer && landed) landed();
  std::optional<StatementEnd> end = end_of(answer);
  slot->emplace(std::move(answer));
  co_return end;
}

Answer<driver::DdlReport> apply_body(Registry registry, std::string session, std::string request,
                                     driver::DdlChange change, std::function<void()> landed) {
  if (auto may = may_change_structure(*registry, session); !may) co_return err(may.error());
  auto read_only = registry->session_is_read_only(session);
  if (!read_only) co_return err(read_only.error());
  if (*read_only) co_return err(refuse_read_only());
  auto claim = registry->claim_request(request, session);
  if (!claim) co_return err(claim.error());
  const rt::CancelSignal cancel = claim->cancel;
  // On the connection the console's statements run on, under its lock, in
  // whatever transaction the person holds there: a rollback takes the change
  // back and nobody else sees it before the commit. The catalogue connection
  // would commit it at once, under its own pinned search path.
  auto handle = registry->find_work_session(session);
  if (!handle) co_return err(gone_while_waiting(handle.error(), session));
  auto held = co_await until_cancelled(std::move(*handle), cancel);
  if (!held) co_return err(held.error());

  // The person's stop waits a moment for the server's own answer, as a
  // statement's does: a change the server made in that moment answers with
  // its report, never as cancelled, and one it stopped answers Cancelled.
  // Past it the request is answered as cancelled and the change is left
  // running on its connection, which tells how it ended once it has.
  rt::Clock& clock = registry->clock();
  auto ex = co_await boost::asio::this_coro::executor;
  StopGrace grace(clock, ex, cancel, held->handle->closing);
  const rt::CancelSignal steps = racing_signal(*held, grace.signal());
  auto u = std::make_shared<Underway>(
      Underway{std::move(*held), driver::StatementRequest{request, {}, cancel, false}, nullptr, {}, 0});
  auto slot = std::make_shared<std::optional<ChangeAnswer>>();
  auto pending = co_await Pending<std::optional<StatementEnd>>::begin(
      run_change(u, std::move(change), cancel, slot, std::move(landed)));
  if (!co_await pending.take(steps) || !*slot) {
    InFlight in_flight;
    in_flight.call.emplace(std::move(pending));
    leave_running(ex, clock, std::move(u), std::move(in_flight), cancel);
    co_return err(AppError::cancelled());
  }
  // A cancel sent for it may still be on its way to the server, whatever
  // the server answered: the connection waits for it apart.
  if (cancel.is_cancelled()) leave_settling(ex, clock, std::move(u));
  co_return std::move(**slot);
}

}  // namespace

Answer<std::vector<std::string>> preview_structure_change(Registry registry, std::string session,
                                                          driver::DdlChange change) {
  if (auto may = may_change_structure(*registry, session); !may) co_return err(may.error());
  auto handle = registry->find_session(session);
  if (!handle) co_return err(handle.error());
  auto held = co_await hold(std::move(*handle));
  if (!held) co_return err(held.error());
  co_return co_await (*held)->render_ddl(std::move(change));
}

Answer<driver::DdlReport> apply_structure_change(Registry registry, std::string session, std::string request,
                                                 driver::DdlChange change, std::function<void()> landed) {
  RequestEnder ender(registry, request, session);
  auto answer = co_await apply_body(registry, session, request, std::move(change), std::move(landed));
  ender.disarm();
  auto removed = registry->remove_request(request, session);
  if (!removed) co_return err(removed.error());
  co_return answer;
}

}  // namespace qv::session
