// Opening a connection: the TLS trust, one HTTP client, the base address,
// the Basic credentials and one probe of "/" that also tells Elasticsearch from OpenSearch.
#include "qv/core/base64.h"
#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/http/service.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::elasticsearch {

http::Request cluster_request(const ClusterAccess& access, std::string path) {
  http::Request r;
  r.url = access.base + path;
  r.fail_on_status = false;
  return r;
}

Answer<std::unique_ptr<DriverConnection>> open_elasticsearch(rt::Runtime& rt, const ConnectRequest& request,
                                                             std::optional<Transport> transport) {
  const ConnectionConfig& config = *request.config;
  std::optional<secrets::SecretText> authorization;
  if (request.password) authorization = http::basic_authorization(config.username, request.password->view());
  auto service =
      http_service::open_service(rt, request, transport, http_service::Scheme::Http, std::move(authorization));
  if (!service) co_return err(std::move(service).error());
  auto client = service->client;
  auto access = std::make_shared<ClusterAccess>(
      ClusterAccess{rt, std::move(service->base), config.username, config.database, client, false});

  // The probe always carries the header, also without a password (when the
  // client carries none of its own).
  http::Request probe;
  probe.url = access->base + "/";
  if (!request.password) probe.headers.emplace_back("Authorization", basic_credentials(access->user, ""));
  probe.fail_on_status = false;
  auto response = co_await client->send(std::move(probe));
  if (!response) co_return err(error_from_http_client(response.error()));
  long status = response->status();
  if (status >= 400 && status <= 599) {
    http::Error e;
    e.kind = http::ErrorKind::Status;
    e.status = status;
    e.text = "the server answered status " + status_words(status);
    co_return err(error_from_http_client(e));
  }
  auto body = co_await response->read_all();
  if (!body)
    co_return err(
        AppError::connection(std::string(kProbeBrokeOff) + http::strip_url_credentials(body.error().text), true));
  auto root = parse_reply(*body);
  if (!root) co_return err(AppError::connection(std::string(kNotACluster) + root.error(), false));
  if (!names_version(*root))
    co_return err(AppError::connection(std::string(kNotACluster) + std::string(kNoVersion), false));
  access->opensearch = reply_names_opensearch(*root);
  co_return std::unique_ptr<DriverConnection>(std::make_unique<ElasticsearchConnection>(std::move(access)));
}

std::shared_ptr<DatabaseDriver> make_elasticsearch_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Elasticsearch,
                     [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
                       return open_elasticsearch(runtime, request, std::move(transport));
                     });
}

Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt) {
  return http_service::base_address(host, port, encrypt, http_service::Scheme::Http);
}

std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string plain = std::string(user) + ":" + std::string(password);
  std::string out = "Basic ";
  qv::text::append_base64(out, plain);
  // The password passed through a plain std::string here; wipe it.
  std::fill(plain.begin(), plain.end(), '\0');
  return out;
}

}  // namespace qv::driver::elasticsearch
