#include <chrono>

#include "amqp_link.h"
#include "connection.h"
#include "messages.h"
#include "qv/broker-rabbit/rabbit.h"
#include "qv/broker-rabbit/words.h"
#include "qv/runtime/task.h"
#include "qv/tunnel/tls.h"

namespace qv::brokers::rabbit {

namespace {

tls::TlsMode trust_mode(const TlsMode& mode) {
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) return tls::TlsEncrypt{};
  if (const auto* v = std::get_if<TlsMode::Verify>(&mode.value)) return tls::TlsVerify{v->ca_file};
  return tls::TlsOff{};
}

// The client's TLS options from the one place that decides whom we trust;
// none for a connection in the clear.
Result<std::optional<LinkTls>, AppError> link_tls(const TlsMode& mode) {
  const tls::TlsMode trust = trust_mode(mode);
  // Built for its checks (a CA file that cannot be read fails here, in the
  // trust layer's words); the client library makes its own context.
  auto built = tls::build_tls_client_config(trust);
  if (!built) return err(AppError::connection(built.error().message, built.error().retriable));
  if (!*built) return std::optional<LinkTls>{};
  auto form = tls::tls_path_form(trust);
  if (!form) return err(AppError::connection(form.error().message, form.error().retriable));
  LinkTls t;
  t.verify = form->level == tls::TlsPathForm::Level::Verify;
  t.ca_file = form->ca_file;
  return std::optional<LinkTls>{std::move(t)};
}

AppError timed_out() { return AppError::connection(std::string(kTimeoutText), true); }

class RabbitDriver final : public BrokerDriver {
 public:
  RabbitDriver(rt::Runtime& runtime, RabbitOptions options) : runtime_(runtime), options_(options) {}

  BrokerKind kind() const override { return BrokerKind::Rabbit; }
  BrokerCapabilities broker_capabilities() const override { return kind_capabilities(BrokerKind::Rabbit); }

  Answer<std::unique_ptr<BrokerConnection>> connect_broker(const BrokerConnectParams& params,
                                                           std::optional<Transport> transport) const override {
    if (transport) co_return err(AppError::tunnel(std::string(kJumpHostText)));
    const BrokerConfig& config = *params.config;
    auto tls = link_tls(config.tls);
    if (!tls) co_return err(std::move(tls).error());

    const auto deadline = std::chrono::steady_clock::now() + params.connect_timeout;
    std::optional<AppError> last;
    for (const Endpoint& endpoint : config.endpoints) {
      if (std::chrono::steady_clock::now() >= deadline) co_return err(timed_out());
      auto settings = std::make_shared<LinkSettings>();
      settings->host = tls_server_name(endpoint.host);
      settings->port = endpoint.port;
      settings->virtual_host = virtual_host_of(config.virtual_host);
      settings->username = config.username;
      if (params.password) settings->password = *params.password;
      settings->connection_name = params.client_name;
      settings->tls = *tls;
      settings->request_timeout = options_.request_timeout;
      auto job = [settings, deadline] { return AmqpLink::open(*settings, deadline); };
      auto done = co_await rt::run_blocking(runtime_, std::move(job));
      if (!done) co_return err(lost_blocking_job(done.error()));
      auto& opened = *done;
      if (opened) {
        co_return std::unique_ptr<BrokerConnection>(
            std::make_unique<RabbitConnection>(runtime_, options_, std::move(*opened)));
      }
      // A silent first address spends the whole time allowed.
      if (opened.error().timed_out) co_return err(timed_out());
      last = describe_connect_error(opened.error().text);
    }
    if (!last) co_return err(timed_out());
    co_return err(std::move(*last));
  }

 private:
  rt::Runtime& runtime_;
  RabbitOptions options_;
};

}  // namespace

std::shared_ptr<const BrokerDriver> make_rabbit_broker_driver(rt::Runtime& runtime, RabbitOptions options) {
  return std::make_shared<RabbitDriver>(runtime, options);
}

}  // namespace qv::brokers::rabbit
