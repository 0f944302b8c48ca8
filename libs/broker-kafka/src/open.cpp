// Opening a Kafka connection: the refusals that need no network, the TLS
// check, the client and one topic listing, all within the time allowed.
#include <chrono>

#include "client.h"
#include "connection.h"
#include "qv/broker_kafka/kafka.h"
#include "qv/broker_kafka/positions.h"
#include "qv/broker_kafka/messages.h"
#include "qv/runtime/task.h"
#include "tls_check.h"

namespace qv::broker_kafka {

namespace {

tls::TlsMode trust_of(const TlsMode& mode) {
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) return tls::TlsEncrypt{};
  if (auto* v = std::get_if<TlsMode::Verify>(&mode.value)) return tls::TlsVerify{v->ca_file};
  return tls::TlsOff{};
}

AppError deadline_error() { return AppError::connection(std::string(kDeadlineText), true); }

// The blocking part of opening: everything after the refusals, raced
// against one deadline that every step is given what is left of.
Result<Handle, AppError> open_client(const BrokerConfig& config, const ClientSettings& settings,
                                     const std::shared_ptr<const tls::TlsClientConfig>& trust,
                                     std::chrono::steady_clock::time_point deadline) {
  if (trust) {
    auto checked = check_tls_handshake(config.endpoints, *trust, deadline);
    if (!checked) return err(checked.error());
  }
  auto client = make_client(settings);
  if (!client) return err(AppError::connection(client.error(), true));
  auto topics = list_topics(client->get(), remaining_ms(deadline));
  if (!topics) {
    if (topics.error().timed_out || std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline)
      return err(deadline_error());
    return err(AppError::connection(topics.error().words, true));
  }
  return std::move(*client);
}

class KafkaDriver final : public brokers::BrokerDriver {
 public:
  explicit KafkaDriver(rt::Runtime& runtime) : runtime_(runtime) {}
  BrokerKind kind() const override { return BrokerKind::Kafka; }
  brokers::BrokerCapabilities broker_capabilities() const override { return {brokers::all_broker_duties(), false}; }

  brokers::Answer<std::unique_ptr<brokers::BrokerConnection>> connect_broker(
      const brokers::BrokerConnectParams& params, std::optional<brokers::Transport> transport) const override {
    if (transport) co_return err(AppError::tunnel(std::string(kTunnelText)));
    if (!params.config) co_return err(AppError::internal(std::string(kNoConfigText)));
    const BrokerConfig config = *params.config;
    // No password is read: a user name alone is refused before any socket.
    if (!config.username.empty()) co_return err(AppError::connection(std::string(kUserText), false));
    const auto mode = trust_of(config.tls);
    auto trust = tls::build_tls_client_config(mode);
    if (!trust) co_return err(AppError::connection(trust.error().message, trust.error().retriable));

    ClientSettings settings;
    for (const auto& e : config.endpoints) settings.bootstrap.push_back(bootstrap_address(e));
    settings.client_id = params.client_name;
    settings.time_allowed = params.connect_timeout;
    if (*trust) {
      auto form = tls::tls_path_form(mode);
      if (!form) co_return err(AppError::connection(form.error().message, form.error().retriable));
      settings.tls = *form;
    }
    const auto deadline = std::chrono::steady_clock::now() + params.connect_timeout;
    auto opened = co_await rt::run_blocking(runtime_, [config, settings, trust = *trust, deadline] {
      return open_client(config, settings, trust, deadline);
    });
    if (!opened)
      co_return err(opened.error().kind == rt::TaskError::Kind::cancelled
                        ? AppError::cancelled()
                        : AppError::internal(std::string(kUnexpectedText)));
    if (!*opened) co_return err(opened->error());
    co_return std::unique_ptr<brokers::BrokerConnection>(
        std::make_unique<KafkaConnection>(runtime_, std::move(settings), std::move(**opened)));
  }

 private:
  rt::Runtime& runtime_;
};

}  // namespace

std::shared_ptr<const brokers::BrokerDriver> make_kafka_driver(rt::Runtime& runtime) {
  return std::make_shared<KafkaDriver>(runtime);
}

}  // namespace qv::broker_kafka
