// Opening a connection: the client fixed from the saved connection, proved
// by one probe.
#include <algorithm>

#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/http/service.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::clickhouse {

http::ClientOptions client_options(std::shared_ptr<const tls::TlsClientConfig> trust,
                                   std::chrono::seconds connect_timeout) {
  http::ClientOptions options;
  options.tls = std::move(trust);
  options.idle_expiry = std::chrono::seconds(2);
  options.keepalive_idle = std::chrono::seconds(60);
  // Without it an unreachable host is waited on for as long as the system
  // waits, minutes rather than the seconds the person chose.
  options.connect_timeout = std::max(connect_timeout, std::chrono::seconds(1));
  return options;
}

Answer<std::unique_ptr<DriverConnection>> open_clickhouse(rt::Runtime& rt, const ConnectRequest& request,
                                                          std::optional<Transport> transport) {
  if (auto refused = http_service::refuse_tunnel(transport)) co_return err(std::move(*refused));
  const ConnectionConfig& config = *request.config;
  // A header cannot carry a line break; refusing here keeps one from ever
  // splitting a request.
  if (http::holds_line_break(config.username) || (request.password && http::holds_line_break(request.password->view())))
    co_return err(AppError::connection(std::string(kLineBreakInCredentials), false));

  auto trust = http_service::connection_trust(config);
  if (!trust) co_return err(std::move(trust).error());

  ClientSetup setup;
  std::string host = config.host.find(':') != std::string::npos && !config.host.starts_with("[")
                         ? "[" + config.host + "]"
                         : config.host;
  setup.address = std::string(*trust ? "https://" : "http://") + host + ":" + std::to_string(config.port) + "/";
  setup.user = config.username;
  if (request.password) setup.password = *request.password;
  if (!config.database.empty()) setup.database = config.database;

  http::ClientOptions options = client_options(*trust, request.connect_timeout);
  auto client = std::make_shared<ChClient>(ChClient{rt, std::move(setup), std::make_shared<http::Client>(rt, options)});

  auto probe = co_await fetch_body(client, "TabSeparated", std::string(sql::kProbe));
  if (!probe) co_return err(classify_probe_error(probe.error()));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<ClickhouseConnection>(std::move(client)));
}

std::shared_ptr<DatabaseDriver> make_clickhouse_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Clickhouse, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_clickhouse(runtime, request, std::move(transport));
  });
}

AppError classify_probe_error(const http::Error& e) {
  std::string text = client_error_text(e);
  if (text.find("AUTHENTICATION_FAILED") != std::string::npos || text.find("Code: 516") != std::string::npos ||
      text.find("Code: 194") != std::string::npos)
    return AppError::password_needed(std::move(text));
  return http_service::failure_of(e, http_service::kStatusNotJudged, std::move(text));
}

}  // namespace qv::driver::clickhouse
