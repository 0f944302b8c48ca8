// The connection: closing and transactions.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "messages.h"

namespace qv::driver::odbc {

Capabilities OdbcConnection::capabilities() const { return kind_capabilities_of(DbKind::Odbc); }

boost::asio::awaitable<void> OdbcConnection::close() {
  closed_ = true;
  std::shared_ptr<SharedConnection> mine;
  {
    std::lock_guard l(shared_m_);
    mine = std::move(shared_);
  }
  // The last share disconnects here; a running task's share does it when
  // that task ends.
  mine.reset();
  co_return;
}

// ---- transactions ----------------------------------------------------------------------

Answer<TxStatus> OdbcConnection::transaction_state() {
  TxStatus s;
  s.state = in_transaction_ ? TxState::Open : TxState::Idle;
  co_return s;
}

Answer<TxResult> OdbcConnection::transaction_verb(TxCommand command) {
  if (closed_) co_return err(AppError::connection(std::string(msg::kConnectionClosed), false));
  TxState before = in_transaction_ ? TxState::Open : TxState::Idle;
  auto work = [command](SQLHDBC dbc, const SourceFacts&) -> Result<bool, AppError> {
    auto autocommit = [&](SQLUINTEGER on) -> Result<bool, AppError> {
      if (!succeeded(api().SQLSetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT,
                                              reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(on)),
                                              SQL_IS_UINTEGER)))
        return err(query_error_from_odbc(failure_of(SQL_HANDLE_DBC, dbc, "SQLSetConnectAttr")));
      return true;
    };
    if (command == TxCommand::Begin) return autocommit(SQL_AUTOCOMMIT_OFF);
    SQLSMALLINT how = command == TxCommand::Commit ? SQL_COMMIT : SQL_ROLLBACK;
    if (!succeeded(api().SQLEndTran(SQL_HANDLE_DBC, dbc, how)))
      return err(query_error_from_odbc(failure_of(SQL_HANDLE_DBC, dbc, "SQLEndTran")));
    return autocommit(SQL_AUTOCOMMIT_ON);
  };
  auto done = co_await on_pool<bool>("transaction", std::move(work));
  if (!done) co_return err(std::move(done.error()));
  in_transaction_ = command == TxCommand::Begin;
  TxResult r;
  r.before = before;
  r.after.state = in_transaction_ ? TxState::Open : TxState::Idle;
  co_return r;
}

}  // namespace qv::driver::odbc
