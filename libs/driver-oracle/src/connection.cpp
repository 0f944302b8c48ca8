// The connection object and what its operations share: the holder and its
// break bookkeeping, the blocking reads and statements under the
// connection's lock, the client's errors as the person's, close, and the
// transaction verbs and state.
#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/http/client.h"

namespace qv::driver::oracle {

// ---- errors ---------------------------------------------------------------------------

AppError client_error_to_app_error(const ClientError& e) {
  if (e.kind == ClientError::Kind::Binding) return AppError::query(http::strip_url_credentials(e.message));
  if (e.kind == ClientError::Kind::Oracle) {
    if (e.code == 1013) return AppError::cancelled();
    if (e.code == 604 && e.message.find("ORA-01013") != std::string::npos) return AppError::cancelled();
    // End of file on the communication channel, not connected, lost contact:
    // the connection's failure, not the server's refusal of the statement.
    if (e.code == 3113 || e.code == 3114 || e.code == 3135)
      return AppError::connection(http::strip_url_credentials(e.message), true);
  }
  // The client's own "not connected" and "closed by ORA-…".
  if (e.kind == ClientError::Kind::Dpi && (e.code == 1010 || e.code == 1080))
    return AppError::connection(http::strip_url_credentials(e.message), true);
  std::optional<std::uint32_t> position;
  if (e.offset != 0) position = e.offset;
  return AppError::query(http::strip_url_credentials(e.message), std::nullopt, position);
}

AppError task_failure(std::string_view name, std::string_view why) {
  return AppError::internal("the " + std::string(name) + " task did not finish: " + std::string(why));
}

// ---- the holder -----------------------------------------------------------------------------

void OracleHolder::settle_left_over() {
  LeftOver left = left_over.exchange(LeftOver::Nothing);
  if (left == LeftOver::Rollback) (void)client->rollback();
  if (left == LeftOver::RollbackToSavepoint) (void)run_once(*client, kLoadRollbackToSavepoint);
}

bool OracleHolder::enter_call(std::uint64_t statement, const rt::CancelSignal& cancel) {
  std::lock_guard l(call_m);
  if (cancel.is_cancelled()) return false;
  call_running = true;
  call_statement = statement;
  return true;
}

void OracleHolder::leave_call() {
  std::lock_guard l(call_m);
  call_running = false;
}

void OracleHolder::break_if_running(std::uint64_t statement) {
  std::lock_guard l(call_m);
  if (call_running && call_statement == statement) {
    break_owed = true;
    (void)client->break_execution();
  }
}

// ---- the shared blocking work ------------------------------------------------------------------

Result<std::vector<CatalogueRow>, AppError> read_all_rows(Connection& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return err(client_error_to_app_error(stmt.error()));
  if (auto ran = (*stmt)->execute(); !ran) return err(client_error_to_app_error(ran.error()));
  auto info = (*stmt)->query_info();
  if (!info) return err(client_error_to_app_error(info.error()));
  std::vector<CatalogueRow> rows;
  for (;;) {
    auto row = (*stmt)->fetch();
    if (!row) return err(client_error_to_app_error(row.error()));
    if (!*row) break;
    const std::vector<Value>& values = **row;
    CatalogueRow out;
    out.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const Value& v = values[i];
      if (v.is_null() || i >= info->size()) {
        out.emplace_back();
        continue;
      }
      auto text = value_text((*info)[i], v);
      if (!text) return err(client_error_to_app_error(text.error()));
      out.emplace_back(std::move(*text));
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

Result<void, AppError> run_once(Connection& c, std::string_view sql) {
  auto stmt = c.prepare(sql);
  if (!stmt) return err(client_error_to_app_error(stmt.error()));
  if (auto ran = (*stmt)->execute(); !ran) return err(client_error_to_app_error(ran.error()));
  return {};
}

// ---- the connection object ----------------------------------------------------------------------

std::shared_ptr<OracleHolder> OracleConnection::open_holder() const {
  std::lock_guard l(m_);
  if (closed_) return nullptr;
  return holder_;
}

Capabilities OracleConnection::capabilities() const { return kind_capabilities_of(DbKind::Oracle); }

boost::asio::awaitable<void> OracleConnection::close() {
  std::shared_ptr<OracleHolder> h;
  {
    std::lock_guard l(m_);
    closed_ = true;
    h = std::move(holder_);
  }
  if (!h) co_return;
  // The client connection may block while it closes: the last share goes on
  // the blocking pool (a running task keeps its own share until it ends).
  auto job = [h = std::move(h)]() mutable { h.reset(); };
  (void)co_await rt::run_blocking(rt_, std::move(job));
}

Answer<std::vector<CatalogueRow>> OracleConnection::catalogue(std::shared_ptr<OracleHolder> h, std::string sql) {
  return locked_task<std::vector<CatalogueRow>>(
      rt_, std::move(h), "catalogue",
      [sql = std::move(sql)](OracleHolder& x) { return read_all_rows(*x.client, sql); });
}

Answer<void> OracleConnection::statement(std::shared_ptr<OracleHolder> h, std::string sql) {
  return locked_task<void>(rt_, std::move(h), "statement",
                           [sql = std::move(sql)](OracleHolder& x) { return run_once(*x.client, sql); });
}

// ---- transactions ------------------------------------------------------------------------------

boost::asio::awaitable<TxState> OracleConnection::read_transaction_state() {
  auto h = open_holder();
  if (!h) co_return TxState::Unknown;
  auto rows = co_await catalogue(h, "select dbms_transaction.local_transaction_id from dual");
  if (!rows || rows->empty() || (*rows)[0].empty()) co_return TxState::Unknown;
  co_return (*rows)[0][0] ? TxState::Open : TxState::Idle;
}

Answer<TxStatus> OracleConnection::transaction_state() {
  TxStatus s;
  s.state = co_await read_transaction_state();
  co_return s;
}

Answer<TxResult> OracleConnection::transaction_verb(TxCommand command) {
  if (closed_) co_return err(closed_error());
  TxResult r;
  r.before = co_await read_transaction_state();
  auto h = open_holder();
  if (!h) co_return err(closed_error());
  if (command == TxCommand::Begin) {
    auto begun = co_await statement(h, "set transaction read write");
    if (!begun) co_return err(std::move(begun.error()));
    h->explicit_tx = true;
  } else {
    bool commit = command == TxCommand::Commit;
    auto done = co_await locked_task<void>(rt_, h, "transaction", [commit](OracleHolder& x) -> Result<void, AppError> {
      auto r = commit ? x.client->commit() : x.client->rollback();
      if (!r) return err(client_error_to_app_error(r.error()));
      x.explicit_tx = false;
      return {};
    });
    if (!done) co_return err(std::move(done.error()));
  }
  r.after.state = co_await read_transaction_state();
  co_return r;
}

}  // namespace qv::driver::oracle
