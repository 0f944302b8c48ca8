// The driver object, the connect, close and the shared blocking tasks.
#include "connection.h"
#include "qv/driver-oracle/odpi_client.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/driver/tls_trust.h"

namespace qv::driver::oracle {

namespace {

Answer<std::unique_ptr<DriverConnection>> open_oracle(rt::Runtime& rt, std::shared_ptr<Client> client,
                                                      const ConnectRequest& request,
                                                      std::optional<Transport> transport) {
  if (transport && transport->stream) co_return err(AppError::tunnel(std::string(kThroughJumpHost)));
  transport.reset();
  const ConnectionConfig& config = *request.config;
  auto trust = tls::build_tls_client_config(tls_trust_of(config.tls));
  if (!trust) co_return err(AppError::connection(trust.error().message, trust.error().retriable));

  std::string host = config.host;
  std::uint16_t port = config.port;
  std::shared_ptr<TlsFailureSlot> slot;
  if (*trust) {
    auto started =
        co_await start_tls_forwarder(config.host, config.port, *trust,
                                     std::chrono::duration_cast<std::chrono::milliseconds>(request.connect_timeout));
    if (!started) co_return err(std::move(started.error()));
    host = started->host;
    port = started->port;
    slot = std::move(started->slot);
  }

  // The task owns its inputs; the password is zeroed when the task lets go of it.
  auto job = [client, user = config.username,
              password = request.password ? *request.password : qv::secrets::SecretText(),
              connect_string = easy_connect(host, port, config.database),
              module = request.application_name]() mutable -> ClientResult<std::shared_ptr<Connection>> {
    if (auto ctx = client->ensure_context(); !ctx) return err(std::move(ctx.error()));
    auto conn = client->connect(user, password, connect_string);
    password = qv::secrets::SecretText();
    if (!conn) return err(std::move(conn.error()));
    // On a failure below, the connection closes as its last holder goes here.
    if (auto m = (*conn)->set_module(module); !m) return err(std::move(m.error()));
    for (auto sql : kSessionSetup) {
      auto stmt = (*conn)->prepare(sql);
      if (!stmt) return err(std::move(stmt.error()));
      if (auto ran = (*stmt)->execute(); !ran) return err(std::move(ran.error()));
    }
    return std::move(*conn);
  };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  if (!done) co_return err(task_failure("connect", done.error().text()));
  if (!*done) {
    if (slot)
      if (auto recorded = slot->read()) co_return err(std::move(*recorded));
    co_return err(connect_failure_to_app_error(done->error()));
  }
  auto holder = std::make_shared<OracleHolder>(std::move(**done));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<OracleConnection>(rt, std::move(holder)));
}

}  // namespace

std::shared_ptr<DatabaseDriver> make_oracle_driver(rt::Runtime& runtime, std::shared_ptr<Client> client) {
  return make_driver(DbKind::Oracle, [&runtime, client = std::move(client)](const ConnectRequest& request,
                                                                            std::optional<Transport> transport) {
    return open_oracle(runtime, client, request, std::move(transport));
  });
}

std::shared_ptr<DatabaseDriver> make_oracle_driver(rt::Runtime& runtime) {
  return make_oracle_driver(runtime, make_odpi_client());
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

}  // namespace qv::driver::oracle
