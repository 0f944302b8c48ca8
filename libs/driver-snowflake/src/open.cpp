// Opening a connection: the TLS trust, one HTTP client, and the login that
// yields the session token every statement carries.
#include <algorithm>

#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/http/service.h"
#include "qv/runtime/runtime.h"
#include "qv/secrets/secret_json.h"

namespace qv::driver::snowflake {

Answer<std::unique_ptr<DriverConnection>> open_snowflake(rt::Runtime& rt, const ConnectRequest& request,
                                                         std::optional<Transport> transport) {
  auto service = http_service::open_service(rt, request, transport, http_service::Scheme::Https);
  if (!service) co_return err(std::move(service).error());
  const ConnectionConfig& config = *request.config;
  auto& [base, client] = *service;

  http::Request login;
  login.url = base + login_path(config.database);
  if (auto fault = http::url_fault(login.url))
    co_return err(AppError::connection(std::string(kNoAddress) + *fault, false));
  login.fail_on_status = false;
  login.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  login.body = login_body(account_name(config.host), request.application_name, config.database, config.username,
                          request.password ? request.password->view() : std::string_view());
  auto response = co_await client->send(std::move(login));
  if (!response) co_return err(http_service::failure_of(response.error(), http_service::kStatusNotJudged));
  long status = response->status();
  // The answer carries the session's tokens: read into a zeroing holder,
  // and each token taken out of the text before the rest is parsed.
  auto body = co_await response->read_all_secret();
  if (!body)
    co_return err(
        AppError::connection(std::string(kLoginBrokeOff) + http::strip_url_credentials(body.error().text), true));
  auto tokens = secrets::take_secret_strings(*body, names_token);
  auto reply = parse_json(body->view());
  if (!reply) co_return err(AppError::connection(std::string(kNotSnowflake) + std::to_string(status), false));
  const Json* success = reply->is_object() ? reply->find("success") : nullptr;
  if (!success || !success->is_bool() || !success->as_bool()) co_return err(error_from_reply(status, *reply));
  const Json* data = reply->find("data");
  const Json* token = data && data->is_object() ? data->find("token") : nullptr;
  auto taken = std::find_if(tokens.begin(), tokens.end(), [](const auto& t) { return t.first == "token"; });
  if (!token || !token->is_string() || taken == tokens.end())
    co_return err(AppError::connection(std::string(kNoToken), false));
  auto state =
      std::make_shared<SnowflakeLogin>(SnowflakeLogin{rt, base, std::move(taken->second), config.database, client});
  co_return std::unique_ptr<DriverConnection>(std::make_unique<SnowflakeConnection>(std::move(state)));
}

std::shared_ptr<DatabaseDriver> make_snowflake_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Snowflake, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_snowflake(runtime, request, std::move(transport));
  });
}

}  // namespace qv::driver::snowflake
