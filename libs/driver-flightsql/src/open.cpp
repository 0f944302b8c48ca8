// Opening: the driver object, the trust, the address, one gRPC channel
// connected within the connect time-out, and the Handshake that gives the
// Bearer token.
#include <chrono>

#include "address.h"
#include "connection.h"
#include "messages.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/tls_trust.h"

namespace qv::driver::flightsql {

namespace {

AppError classify_handshake_failure(const CallFailure& f) {
  auto code = flight_status_code(f);
  if (code == kUnauthenticated || code == kPermissionDenied) return AppError::password_needed(flight_failure_text(f));
  bool retriable = code == kDeadlineExceeded || code == kUnavailable;
  return AppError::connection(flight_failure_text(f), retriable);
}

AppError channel_failure(const std::string& text) {
  if (auto tls = tls::describe_tls_failure_text(text)) return AppError::connection(tls->message, tls->retriable);
  return AppError::connection(std::string(msg::kNothingAnswered) + text, true);
}

struct Opened {
  std::shared_ptr<Channel> channel;
  std::optional<std::string> token;
};

// Everything that waits on the network, on a worker of the blocking pool.
Result<Opened, AppError> connect_and_handshake(const ChannelSpec& spec, const std::string& authorization,
                                               std::chrono::seconds timeout, CallGate* gate) {
  auto channel = make_channel(spec);
  if (!channel) return err(std::move(channel.error()));
  // gRPC alone would try again for ever; the connect time-out bounds both
  // the channel and the Handshake.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  Reach reach = wait_connected(**channel, deadline);
  if (reach == Reach::TimedOut)
    return err(AppError::connection(std::string(msg::kNothingAnswered) + std::string(msg::kNoAnswerInTime), true));
  auto token = handshake(**channel, authorization, deadline, gate);
  if (!token) {
    // A channel that failed to connect fails the call at once with the
    // reason it last had; that reason is the channel's, not the server's.
    if (reach == Reach::Failed && token.error().code == kUnavailable) return err(channel_failure(token.error().text));
    if (token.error().code == kDeadlineExceeded && reach != Reach::Ready)
      return err(AppError::connection(std::string(msg::kNothingAnswered) + std::string(msg::kNoAnswerInTime), true));
    return err(classify_handshake_failure(token.error()));
  }
  return Opened{std::move(*channel), std::move(*token)};
}

}  // namespace

Answer<std::unique_ptr<DriverConnection>> open_flight(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport) {
  if (transport) {
    transport.reset();
    co_return err(AppError::tunnel(std::string(msg::kTunnel)));
  }
  const ConnectionConfig empty;
  const ConnectionConfig& config = request.config ? *request.config : empty;
  tls::TlsMode trust = tls_trust_of(config.tls);
  // Built here for its failures (an unreadable CA file); the channel's
  // credentials are built from the same mode.
  auto built = tls::build_tls_client_config(trust);
  if (!built) co_return err(AppError::connection(built.error().message, built.error().retriable));
  bool encrypts = *built != nullptr;
  auto plan = plan_address(config.host, config.port, encrypts);
  if (!plan) co_return err(std::move(plan.error()));
  std::string password = request.password ? std::string(request.password->view()) : std::string();
  if (!password.empty() && plan->security == Security::Plain && !is_loopback(plan->server_name))
    co_return err(AppError::connection(std::string(msg::kPasswordInClear), false));
  if (plan->security == Security::SharedTrust && !tls::server_name_for_host(plan->server_name))
    co_return err(AppError::connection(std::string(msg::kNothingAnswered) + std::string(msg::kInvalidDnsName), true));

  ChannelSpec spec;
  spec.target = plan->target;
  spec.security = plan->security;
  spec.trust = trust;
  spec.server_name = plan->server_name;
  std::string authorization = basic_authorization(config.username, password);
  auto timeout = request.connect_timeout;

  auto gate = std::make_shared<CallGate>();
  CancelUnlessDone abandon{gate};
  auto job = [spec = std::move(spec), authorization = std::move(authorization), timeout, gate] {
    return connect_and_handshake(spec, authorization, timeout, gate.get());
  };
  auto done = co_await rt::run_blocking(rt, std::move(job));
  abandon.done = true;
  if (!done) co_return err(AppError::internal(std::string(msg::kTaskLost) + std::string(done.error().text())));
  if (!*done) co_return err(std::move(done->error()));
  auto client = std::make_shared<FlightClient>(std::move((*done)->channel), std::move((*done)->token));
  auto shared = std::make_shared<FlightShared>(rt, std::move(client));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<FlightConnection>(std::move(shared)));
}

std::shared_ptr<DatabaseDriver> make_flightsql_driver(rt::Runtime& runtime) {
  silence_grpc_tracing();
  return make_driver(DbKind::Flightsql, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_flight(runtime, request, std::move(transport));
  });
}

}  // namespace qv::driver::flightsql
