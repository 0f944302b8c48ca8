// The operations of a SAP HANA connection that need no file of their own:
// close, statements, transactions and loads. The
// transaction state is the client's auto-commit flag: nothing is sent to
// begin, "commit" and "rollback" end it.
#include "connection.h"
#include "messages.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {
asio::awaitable<TxState> read_tx_state(const std::shared_ptr<HanaShared>& shared) {
  if (!shared) co_return TxState::Unknown;
  co_return (co_await shared->client->auto_commit()) ? TxState::Idle : TxState::Open;
}
}  // namespace

Capabilities HanaConnection::capabilities() const { return kind_capabilities_of(DbKind::Hana); }

asio::awaitable<void> HanaConnection::close() {
  closed_ = true;
  // Statement tasks and cancel watchers keep their own share; the client
  // goes with the last of them.
  shared_.reset();
  co_return;
}

Answer<std::unique_ptr<ResultStream>> HanaConnection::execute_query(const StatementRequest& request) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  auto* sql = std::get_if<StatementSource::Sql>(&request.source.value);
  if (!sql) co_return error_stream(AppError::internal(std::string(msg::kNodeByPath)));
  co_return start_statement(std::move(shared), request, sql->text);
}

Answer<TxStatus> HanaConnection::transaction_state() {
  co_return TxStatus{co_await read_tx_state(live()), std::nullopt};
}

Answer<TxResult> HanaConnection::transaction_verb(TxCommand command) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  TxState before = co_await read_tx_state(shared);
  auto& client = *shared->client;
  switch (command) {
    case TxCommand::Begin: co_await client.set_auto_commit(false); break;
    case TxCommand::Commit:
    case TxCommand::Rollback: {
      auto done = co_await client.execute(command == TxCommand::Commit ? "commit" : "rollback");
      // A failed commit leaves the transaction as it was.
      if (!done) co_return err(hana_error(done.error()));
      co_await client.set_auto_commit(true);
      break;
    }
  }
  co_return TxResult{before, TxStatus{co_await read_tx_state(shared), std::nullopt}};
}

Answer<LoadTotals> HanaConnection::load(const TableLoadRequest& request) {
  auto shared = live();
  if (!shared) co_return err(closed_error());
  co_return co_await load_rows(std::move(shared), request);
}

}  // namespace qv::driver::hana
