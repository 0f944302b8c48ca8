// The connection record: close and transactions.
#include "connection.h"

#include "commands.h"
#include "messages.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver::flightsql {

namespace {

AppError closed_error() { return AppError::connection(std::string(msg::kClosed), false); }

}  // namespace

Capabilities FlightConnection::capabilities() const { return kind_capabilities_of(DbKind::Flightsql); }

// Closing marks the connection only: the channel and a begun transaction
// stay until the connection is dropped.
boost::asio::awaitable<void> FlightConnection::close() {
  closed_ = true;
  co_return;
}

// ---- transactions ----------------------------------------------------------------------

Answer<TxStatus> FlightConnection::transaction_state() {
  auto held = co_await s_->tx_lock.lock();
  TxStatus st;
  st.state = held && s_->transaction ? TxState::Open : TxState::Idle;
  co_return st;
}

Answer<TxResult> FlightConnection::transaction_verb(TxCommand command) {
  if (closed_) co_return err(closed_error());
  auto tx = co_await s_->tx_lock.lock();
  if (!tx) co_return err(AppError::cancelled());
  TxResult r;
  r.before = s_->transaction ? TxState::Open : TxState::Idle;
  if (command == TxCommand::Begin && s_->transaction) {
    // A second Begin would strand the open transaction on the server: the
    // one already held stays, and nothing is sent.
    r.after.state = TxState::Open;
    co_return r;
  }
  if (command != TxCommand::Begin && !s_->transaction)
    co_return err(AppError::internal(std::string(msg::kNoOpenTransaction) +
                                     (command == TxCommand::Commit ? "commit" : "rollback")));
  auto client = co_await s_->client_lock.lock();
  if (!client) co_return err(AppError::cancelled());
  // Taken out only once the call can be made: a Commit given up while a
  // statement holds the client lock leaves the transaction where it was,
  // still carried by the statements that follow.
  std::optional<std::string> ending;
  if (command != TxCommand::Begin) ending = std::exchange(s_->transaction, std::nullopt);
  if (command == TxCommand::Begin) {
    auto call = [](const FlightClient& c, CallGate* gate) -> Result<std::string, AppError> {
      auto first = c.first_result("BeginTransaction", begin_transaction_body(), gate);
      if (!first) return err(flight_error(first.error()));
      if (!*first) return err(AppError::query(std::string(msg::kBeginNoResult)));
      auto id = begun_transaction_id(**first);
      if (!id) return err(AppError::query(id.error()));
      return std::move(*id);
    };
    auto id = co_await on_pool<std::string>(*s_, std::move(call));
    if (!id) co_return err(std::move(id.error()));
    s_->transaction = std::move(*id);
  } else {
    auto body = end_transaction_body(*ending, command == TxCommand::Commit);
    auto call = [body = std::move(body)](const FlightClient& c, CallGate* gate) -> Result<bool, AppError> {
      auto first = c.first_result("EndTransaction", body, gate);
      if (!first) return err(flight_error(first.error()));
      return true;
    };
    auto ended = co_await on_pool<bool>(*s_, std::move(call));
    if (!ended) co_return err(std::move(ended.error()));
  }
  r.after.state = s_->transaction ? TxState::Open : TxState::Idle;
  co_return r;
}

}  // namespace qv::driver::flightsql
