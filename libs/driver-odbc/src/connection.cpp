// The driver object, opening, closing and transactions.
#include "connection.h"

#include <limits>

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "messages.h"

namespace qv::driver::odbc {

namespace {

// A connected handle, or the failure of the first call that failed; the
// handle is released on failure.
Result<std::shared_ptr<SharedConnection>, AppError> connect(SQLHENV env, const std::string& text,
                                                            SQLUINTEGER login_timeout) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  {
    std::lock_guard l(environment_lock());
    if (!succeeded(api().SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)))
      return err(connect_error(failure_of(SQL_HANDLE_ENV, env, "SQLAllocHandle")));
  }
  auto fail = [&](std::string_view function) {
    AppError e = connect_error(failure_of(SQL_HANDLE_DBC, dbc, function));
    api().SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return e;
  };
  if (!succeeded(api().SQLSetConnectAttrW(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                                          reinterpret_cast<SQLPOINTER>(static_cast<std::uintptr_t>(login_timeout)),
                                          SQL_IS_UINTEGER)))
    return err(fail("SQLSetConnectAttr"));
  std::u16string wide = to_utf16(text);
  SQLSMALLINT len = static_cast<SQLSMALLINT>(std::min<std::size_t>(wide.size(), 32767));
  if (wide.size() > 32767) return err(fail("SQLDriverConnect"));
  SQLRETURN r = api().SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(wide.data()), len, nullptr, 0,
                                        nullptr, SQL_DRIVER_NOPROMPT);
  if (!succeeded(r)) return err(fail("SQLDriverConnect"));
  return std::make_shared<SharedConnection>(dbc);
}

}  // namespace

std::shared_ptr<DatabaseDriver> make_odbc_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Odbc, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_odbc(runtime, request, std::move(transport));
  });
}

Answer<std::unique_ptr<DriverConnection>> open_odbc(rt::Runtime& rt, const ConnectRequest& request,
                                                    std::optional<Transport> transport) {
  if (transport) {
    transport.reset();
    co_return err(AppError::tunnel(std::string(msg::kODBCConnectionOpenedDriver)));
  }
  std::string database = request.config ? request.config->database : std::string();
  std::string username = request.config ? request.config->username : std::string();
  std::optional<std::string_view> password;
  if (request.password) password = request.password->view();
  std::string text = build_connection_string(database, username, password);
  auto env = odbc_environment();
  if (!env) co_return err(std::move(env.error()));
  auto secs = request.connect_timeout.count();
  SQLUINTEGER login_timeout =
      secs < 0 ? 0 : static_cast<SQLUINTEGER>(std::min<std::int64_t>(secs, std::numeric_limits<std::uint32_t>::max()));
  // An open given up while this runs leaves the handle to its answer, which
  // disconnects it when dropped.
  auto job = [env = *env, text = std::move(text), login_timeout] { return connect(env, text, login_timeout); };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done) co_return err(AppError::internal(std::string(msg::kConnectTaskDidNot) + std::string(done.error().text())));
  if (!*done) co_return err(std::move(done->error()));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<OdbcConnection>(rt, std::move(**done)));
}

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
  auto work = [command](SQLHDBC dbc) -> Result<bool, AppError> {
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
