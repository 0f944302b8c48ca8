// Opening a connection: the TLS trust from the shared trust (the trusted
// certificates go to the client inside its TLS configuration, never through
// a folder on disk), one client connection, its fetch size, its application
// name and the server's id for it; and the wording of a failed connect.
#include "connection.h"
#include "messages.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/http/client.h"

namespace qv::driver::hana {

namespace asio = boost::asio;

namespace {

tls::TlsMode trust_of(const TlsMode& mode) {
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) return tls::TlsEncrypt{};
  if (auto* v = std::get_if<TlsMode::Verify>(&mode.value)) return tls::TlsVerify{v->ca_file};
  return tls::TlsOff{};
}

}  // namespace

AppError connect_error(const wire::ClientFailure& f) {
  switch (f.kind) {
    case wire::FailureKind::Login: return AppError::password_needed(http::strip_url_credentials(f.text));
    case wire::FailureKind::Tls:
      if (f.tls_words) return AppError::connection(f.tls_words->message, false);
      return AppError::connection(http::strip_url_credentials(f.text), false);
    case wire::FailureKind::Parameters: return AppError::connection(http::strip_url_credentials(f.text), false);
    default: return AppError::connection(http::strip_url_credentials(f.text), true);
  }
}

Answer<std::unique_ptr<DriverConnection>> open_hana(rt::Runtime& rt,
                                                    std::shared_ptr<const wire::HanaConnector> connector,
                                                    const ConnectRequest& request, std::optional<Transport> transport) {
  if (transport && transport->stream) co_return err(AppError::tunnel(std::string(msg::kThroughJumpHost)));
  const ConnectionConfig& config = *request.config;
  auto trust = tls::build_tls_client_config(trust_of(config.tls));
  if (!trust) co_return err(AppError::connection(trust.error().message, trust.error().retriable));

  wire::ConnectParams params;
  params.host = config.host;
  params.port = config.port;
  params.user = config.username;
  if (request.password) params.password = *request.password;
  if (!config.database.empty()) params.database = config.database;
  params.tls.config = *trust;
  params.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request.connect_timeout);

  auto client = co_await connector->connect(params);
  if (!client) co_return err(connect_error(client.error()));
  co_await (*client)->set_fetch_size(500);
  co_await (*client)->set_application(request.application_name);
  std::uint32_t id = (*client)->connection_id();
  auto shared =
      std::make_shared<HanaShared>(HanaShared{rt, std::move(connector), std::move(params), std::move(*client), id});
  co_return std::unique_ptr<DriverConnection>(std::make_unique<HanaConnection>(std::move(shared)));
}

std::shared_ptr<DatabaseDriver> make_hana_driver(rt::Runtime& runtime) {
  return make_hana_driver(runtime, wire::wire_connector(runtime.executor()));
}

std::shared_ptr<DatabaseDriver> make_hana_driver(rt::Runtime& runtime,
                                                 std::shared_ptr<const wire::HanaConnector> connector) {
  return make_driver(DbKind::Hana, [&runtime, connector = std::move(connector)](const ConnectRequest& request,
                                                                                std::optional<Transport> transport) {
    return open_hana(runtime, connector, request, std::move(transport));
  });
}

}  // namespace qv::driver::hana
