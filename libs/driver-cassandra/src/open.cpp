// Opening a connection: the client session built from the saved connection
// under one deadline, and its failures sorted into retriable or not.
#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/instance_name.h"
#include "qv/driver/tls_trust.h"
#include "qv/core/ascii_case.h"
#include "qv/runtime/runtime.h"
#include "qv/tunnel/tls.h"

namespace qv::driver::cassandra {

bool open_failure_retriable(std::string_view text) {
  const std::string low = qv::text::ascii_lower(text);
  for (std::string_view word : {"authentication", "unauthorized", "bad credentials", "invalid peer certificate"})
    if (low.find(word) != std::string::npos) return false;
  return true;
}

namespace {

Answer<std::unique_ptr<DriverConnection>> open_cassandra(rt::Runtime& rt, const ConnectRequest& request,
                                                         std::optional<Transport> transport) {
  // The client dials the cluster itself; a tunnel handed in is let go unused.
  if (transport) co_return err(AppError::tunnel(std::string(kThroughJumpHost)));
  const ConnectionConfig& config = *request.config;
  auto trust = tls::build_tls_client_config(tls_trust_of(config.tls));
  if (!trust) co_return err(AppError::connection(trust.error().message, trust.error().retriable));

  cql::SessionOptions o;
  o.contact_point = config.host + ":" + std::to_string(config.port);
  if (*trust) {
    // The certificate is checked against the host as saved.
    auto name = tls::server_name_for_host(config.host);
    if (!name) co_return err(AppError::connection(name.error().message, name.error().retriable));
    o.tls = cql::TlsSetup{*trust, std::move(*name)};
  }
  o.username = config.username;
  o.password = request.password;
  // Switched to unquoted, so that the server folds its case as for any
  // unquoted name; the client refuses anything but a plain name.
  o.keyspace = config.database;
  std::string client_id = unique_instance_name();
  o.startup = {{"APPLICATION_NAME", request.application_name}, {"CLIENT_ID", client_id}};
  o.connect_timeout = request.connect_timeout;

  auto session = co_await cql::Session::connect(rt.executor(), std::move(o));
  if (!session) {
    const auto& e = session.error();
    if (e.kind == cql::ErrorKind::ConnectTimeout) co_return err(AppError::connection(std::string(kOpenTimeout), true));
    co_return err(AppError::connection(e.text, open_failure_retriable(e.text)));
  }
  co_return std::unique_ptr<DriverConnection>(
      std::make_unique<CassandraConnection>(std::move(client_id), std::move(*session)));
}

}  // namespace

std::shared_ptr<DatabaseDriver> make_cassandra_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Cassandra, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_cassandra(runtime, request, std::move(transport));
  });
}

}  // namespace qv::driver::cassandra
