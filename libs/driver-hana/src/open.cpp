// Opening a connection: the TLS trust from the shared trust (the trusted
// certificates go to the client inside its TLS configuration, never through
// a folder on disk), one client connection, its fetch size, its application
// name and the server's id for it; and the one conversion of a client
// failure into the person's error.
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

AppError closed_error() { return AppError::connection(std::string(msg::kClosed), false); }

std::optional<std::string> sql_state_of(std::string_view raw) {
  std::string s(raw);
  // Not UTF-8 (a byte of 0x80 or more here is never a state): none.
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  while (!s.empty() && s.back() == '\0') s.pop_back();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && space(s[start])) ++start;
  s = s.substr(start);
  if (s.size() != 5) return std::nullopt;
  return s;
}

AppError hana_error(const wire::ClientFailure& f) {
  if (f.kind == wire::FailureKind::Server && f.server) {
    if (f.server->code == 139) return AppError::cancelled();
    std::optional<std::uint32_t> position;
    if (f.server->position >= 0) position = static_cast<std::uint32_t>(f.server->position);
    return AppError::query(http::strip_url_credentials(f.server->text), sql_state_of(f.server->sql_state), position);
  }
  return AppError::query(http::strip_url_credentials(f.text));
}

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
