// The driver object and the connect: the loopback TLS forwarder when the
// connection is encrypted, the easy-connect string, the client connection,
// its module name and the session set-up, and the wording of a failed connect.
#include "connection.h"
#include "qv/driver-oracle/odpi_client.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/driver/tls_trust.h"
#include "qv/http/client.h"

namespace qv::driver::oracle {

AppError connect_failure_to_app_error(const ClientError& e) {
  std::string message;
  switch (e.kind) {
    case ClientError::Kind::Oracle: message = "OCI Error: " + e.message; break;
    case ClientError::Kind::Dpi: message = "DPI Error: " + e.message; break;
    case ClientError::Kind::Binding: message = e.message; break;
  }
  message = http::strip_url_credentials(message);
  if (e.kind != ClientError::Kind::Binding && e.code == 1017) return AppError::password_needed(std::move(message));
  if (e.kind == ClientError::Kind::Dpi && e.code == 1047) return AppError::connection(std::move(message), false);
  return AppError::connection(std::move(message), true);
}

std::string easy_connect(std::string_view host, std::uint16_t port, std::string_view database) {
  return "//" + std::string(host) + ":" + std::to_string(port) + "/" + std::string(database);
}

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
}  // namespace qv::driver::oracle
