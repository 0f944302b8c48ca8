#include "qv/commands/transaction.h"

#include <optional>

#include "qv/driver/driver.h"
#include "qv/commands/dispatcher.h"
#include "qv/commands/messages.h"
#include "commit_unknown.h"
#include "theme_support.h"

namespace qv::commands {

using boost::asio::awaitable;

namespace {

// The session's working connection without marking the session as used.
Result<session::SharedHandle, AppError> peek_work_session(session::SessionRegistry& r, const std::string& id) {
  auto guard = r.lock_sessions();
  if (!guard) return err(guard.error());
  auto it = (*guard)->find(id);
  if (it == (*guard)->end()) return err(session::no_session(id));
  return it->second.work_handle;
}

// What became of the statements of a transaction a verb ended: a commit
// of a failed transaction was carried out as a rollback. None while one is
// still open, and for Begin.
std::optional<std::string_view> ended_as(TxCommand command, const TxResult& r) {
  if (command == TxCommand::Begin || r.after.state != TxState::Idle) return std::nullopt;
  if (command == TxCommand::Commit && r.before != TxState::Failed) return "executed";
  return "rolledBack";
}

}  // namespace

void register_transaction(Dispatcher& d, session::Registry sessions, shell::EventSink* events, rt::Runtime* runtime,
                          std::shared_ptr<store::Store> store) {
  d.on_async("run_transaction", [sessions, events, runtime, store](Call& c) -> awaitable<Answer> {
    auto id = c.arg<SessionId>("sessionId");
    if (!id) co_return Answer::refused(id.error());
    auto command = c.arg<TxCommand>("command");
    if (!command) co_return Answer::refused(command.error());
    // Before the lookup: an unknown session passes this test.
    auto busy = sessions->session_is_busy(id->value);
    if (!busy) co_return answer_error(busy.error());
    if (*busy) co_return answer_error(AppError::refused(std::string(msg::kStatementRunning)));
    // A statement the person stopped that the server still runs has no
    // request any more, but it is running all the same: a commit sent behind
    // it would commit whatever it goes on to write.
    auto left = sessions->left_statement(id->value);
    if (!left) co_return answer_error(left.error());
    if (*left && !(*left)->ended.is_cancelled())
      co_return answer_error(AppError::refused(std::string(msg::kStatementRunning)));
    auto handle = sessions->find_work_session(id->value);
    if (!handle) co_return answer_error(handle.error());
    const bool keeps = *command == TxCommand::Commit && runtime && store;
    const auto connection = keeps ? detail::connection_of(*sessions, id->value) : std::nullopt;
    Result<TxResult, AppError> r = err(AppError::internal(""));
    {
      auto held = co_await session::hold(std::move(*handle));
      if (held) r = co_await (*held)->transaction_verb(*command);
      else r = err(held.error());
    }
    if (!r && connection && detail::commit_fate_unknown(r.error()))
      co_await detail::keep_unknown_commit_open(*runtime, store, *connection);
    // Before the answer: a window that goes on to close the session (deleting
    // its connection) is answered only after the others were told. A commit
    // cut off with its connection is told too when the server said its fate:
    // another window's read would find only the connection gone.
    const auto outcome = r                               ? ended_as(*command, *r)
                         : *command == TxCommand::Commit ? detail::lost_commit_outcome(r.error())
                                                         : std::nullopt;
    if (outcome && events)
      (void)detail::broadcast(
          *events, kTransactionEnded,
          Json(JsonObject{{"sessionId", Json(id->value)}, {"outcome", Json(std::string(*outcome))}}));
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(to_json(*r));
  });

  d.on_async("tx_status", [sessions](Call& c) -> awaitable<Answer> {
    auto id = c.arg<SessionId>("sessionId");
    if (!id) co_return Answer::refused(id.error());
    auto handle = peek_work_session(*sessions, id->value);
    if (!handle) co_return answer_error(handle.error());
    Result<TxStatus, AppError> r = err(AppError::internal(""));
    {
      auto held = co_await session::hold(std::move(*handle));
      if (held) r = co_await (*held)->transaction_state();
      else r = err(held.error());
    }
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(to_json(*r));
  });

  d.on_async("database_size", [sessions](Call& c) -> awaitable<Answer> {
    auto id = c.arg<SessionId>("sessionId");
    if (!id) co_return Answer::refused(id.error());
    auto handle = sessions->find_work_session(id->value);
    if (!handle) co_return answer_error(handle.error());
    Result<std::optional<std::string>, AppError> r = err(AppError::internal(""));
    {
      auto held = co_await session::hold(std::move(*handle));
      if (held) r = co_await (*held)->database_bytes();
      else r = err(held.error());
    }
    if (!r) co_return answer_error(r.error());
    co_return Answer::ok(*r ? Json(**r) : Json());
  });
}

}  // namespace qv::commands
