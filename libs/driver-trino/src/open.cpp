// Opening a connection: the TLS trust, one HTTP client, the base address,
// and one "select 1" that proves a Trino coordinator answers there.
#include <algorithm>

#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/tls_trust.h"
#include "qv/runtime/runtime.h"
#include "qv/tunnel/tls.h"

namespace qv::driver::trino {

namespace asio = boost::asio;

AppError http_failure(const http::Error& e) {
  if (e.kind == http::ErrorKind::Status && (e.status == 401 || e.status == 403))
    return AppError::password_needed(http::strip_url_credentials(e.text));
  if (e.kind == http::ErrorKind::Tls && e.tls) return AppError::connection(e.tls->message, e.tls->retriable);
  bool retriable = e.kind == http::ErrorKind::Network || e.kind == http::ErrorKind::Timeout ||
                   (e.kind == http::ErrorKind::Status && e.status >= 400 && e.status <= 599);
  return AppError::connection(http::strip_url_credentials(e.text), retriable);
}

Answer<std::unique_ptr<DriverConnection>> open_trino(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport) {
  if (transport && transport->stream) co_return err(AppError::tunnel(std::string(kThroughJumpHost)));
  const ConnectionConfig& config = *request.config;
  auto trust = tls::build_tls_client_config(tls_trust_of(config.tls));
  if (!trust) co_return err(AppError::connection(trust.error().message, trust.error().retriable));

  bool encrypt = !std::holds_alternative<TlsMode::Off>(config.tls.value);
  auto base = base_address(config.host, config.port, encrypt);
  if (!base) co_return err(std::move(base).error());
  std::optional<std::string> password;
  if (request.password) password.emplace(request.password->view());
  // Basic authentication is the password itself: over plain http it would
  // be readable by anyone on the way, so only loopback is spared.
  if (password && !password->empty() && base->starts_with("http://") && !names_loopback(*base))
    co_return err(AppError::connection(std::string(kPasswordInClear), false));

  auto options = http::service_client_options(*base, *trust, request.connect_timeout);
  if (!options) co_return err(AppError::connection(options.error().message, options.error().retriable));
  auto http = std::make_shared<http::Client>(rt, *options);
  auto headers = statement_headers(config.username, config.database, password);
  if (password) std::fill(password->begin(), password->end(), '\0');
  auto client = std::make_shared<TrinoClient>(TrinoClient{rt, *base, std::move(headers), http});

  http::Request probe;
  probe.url = client->base_address + "/v1/statement";
  probe.headers = client->headers;
  probe.body = std::string("select 1");
  auto response = co_await http->send(std::move(probe));
  if (!response) co_return err(http_failure(response.error()));
  auto body = co_await response->read_all();
  if (!body)
    co_return err(AppError::connection(std::string(kProbeBrokeOff) + http::strip_url_credentials(body.error().text), true));
  auto document = parse_page(*body);
  if (!document) co_return err(AppError::connection(std::string(kNotTrino) + document.error().message, false));
  if (!document->is_object() || !document->find("id"))
    co_return err(AppError::connection(std::string(kNotTrino) + std::string(kNoStatementId), false));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<TrinoConnection>(std::move(client)));
}

namespace {
class TrinoDriver final : public DatabaseDriver {
 public:
  explicit TrinoDriver(rt::Runtime& rt) : rt_(rt) {}
  DbKind kind() const override { return DbKind::Trino; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(DbKind::Trino); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                             std::optional<Transport> transport) const override {
    return open_trino(rt_, request, std::move(transport));
  }

 private:
  rt::Runtime& rt_;
};
}  // namespace

std::shared_ptr<DatabaseDriver> make_trino_driver(rt::Runtime& runtime) { return std::make_shared<TrinoDriver>(runtime); }

}  // namespace qv::driver::trino
