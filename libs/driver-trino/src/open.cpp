// Opening a connection: the TLS trust, one HTTP client, the base address,
// and one "select 1" that proves a Trino coordinator answers there.
#include <algorithm>

#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/http/service.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::trino {

namespace asio = boost::asio;

AppError http_failure(const http::Error& e) { return http_service::failure_of(e, http_service::kStatusJudged); }

Answer<std::unique_ptr<DriverConnection>> open_trino(rt::Runtime& rt, const ConnectRequest& request,
                                                     std::optional<Transport> transport) {
  const ConnectionConfig& config = *request.config;
  // The Basic header goes with every request, in the client's zeroing slot.
  std::optional<secrets::SecretText> authorization;
  if (request.password) authorization = http::basic_authorization(config.username, request.password->view());
  auto service =
      http_service::open_service(rt, request, transport, http_service::Scheme::Http, std::move(authorization));
  if (!service) co_return err(std::move(service).error());
  auto& [base, http] = *service;
  // Basic authentication is the password itself: over plain http it would
  // be readable by anyone on the way, so only loopback is spared.
  if (request.password && !request.password->empty() && base.starts_with("http://") && !names_loopback(base))
    co_return err(AppError::connection(std::string(kPasswordInClear), false));

  auto headers = statement_headers(config.username, config.database);
  auto client = std::make_shared<TrinoClient>(TrinoClient{rt, base, std::move(headers), http});

  http::Request probe;
  probe.url = client->base_address + "/v1/statement";
  probe.headers = client->headers;
  probe.body = std::string("select 1");
  probe.repeatable = true;
  auto response = co_await http->send(std::move(probe));
  if (!response) co_return err(http_failure(response.error()));
  auto body = co_await response->read_all();
  if (!body)
    co_return err(
        AppError::connection(std::string(kProbeBrokeOff) + http::strip_url_credentials(body.error().text), true));
  auto document = parse_page(*body);
  if (!document) co_return err(AppError::connection(std::string(kNotTrino) + document.error().message, false));
  if (!document->is_object() || !document->find("id"))
    co_return err(AppError::connection(std::string(kNotTrino) + std::string(kNoStatementId), false));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<TrinoConnection>(std::move(client)));
}

std::shared_ptr<DatabaseDriver> make_trino_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Trino, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_trino(runtime, request, std::move(transport));
  });
}

}  // namespace qv::driver::trino
