// The shared steps of the drivers that speak HTTP.
#include "qv/driver/http/service.h"

#include "qv/core/ascii_case.h"
#include "qv/core/text_util.h"
#include "qv/driver/http/messages.h"
#include "qv/driver/tls_trust.h"
#include "qv/tunnel/tls.h"

namespace qv::driver::http_service {

namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (text::ascii_lower(text[i]) != prefix[i]) return false;
  return true;
}

}  // namespace

Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt, Scheme unnamed) {
  std::string_view scheme = unnamed == Scheme::Https ? "https://" : "http://";
  bool says_http = false;
  if (starts_with_ascii_nocase(host, "https://")) {
    host.remove_prefix(8);
    scheme = "https://";
  } else if (starts_with_ascii_nocase(host, "http://")) {
    host.remove_prefix(7);
    scheme = "http://";
    says_http = true;
  }
  if (host.empty()) return err(AppError::connection(std::string(kNoHost), false));
  if (encrypt) {
    if (says_http) return err(AppError::connection(std::string(kHttpWhileEncrypting), false));
    scheme = "https://";
  }
  return std::string(scheme) + std::string(host) + ":" + std::to_string(port);
}

std::string unanswered_tls_advice(std::string_view host, bool encrypt, Scheme unnamed) {
  std::string_view prefix;
  if (starts_with_ascii_nocase(host, "https://")) prefix = kHttpInPlaceOfHttps;
  else if (!starts_with_ascii_nocase(host, "http://") && unnamed == Scheme::Https) prefix = kHttpBeforeHost;
  std::string advice;
  if (encrypt) advice = kTurnOff;
  if (!prefix.empty()) {
    if (advice.empty()) {
      advice = prefix;
      advice[0] = text::ascii_upper(advice[0]);
    } else {
      advice += " and ";
      advice += prefix;
    }
  }
  return advice + std::string(kOrTheTlsPort);
}

AppError failure_of(const http::Error& e, FailureRule rule) {
  return failure_of(e, rule, http::strip_url_credentials(e.text));
}

AppError failure_of(const http::Error& e, FailureRule rule, std::string text) {
  bool status = e.kind == http::ErrorKind::Status;
  if (status && rule.status_asks_password && (e.status == 401 || e.status == 403))
    return AppError::password_needed(std::move(text));
  if (e.kind == http::ErrorKind::Tls && e.tls) return AppError::connection(e.tls->message, e.tls->retriable);
  bool retriable = e.retriable() || (status && rule.status_retried && e.status >= 400 && e.status <= 599);
  return AppError::connection(std::move(text), retriable);
}

std::optional<AppError> refuse_tunnel(const std::optional<Transport>& transport) {
  if (transport && transport->stream) return AppError::tunnel(std::string(kThroughJumpHost));
  return std::nullopt;
}

Result<std::shared_ptr<const tls::TlsClientConfig>, AppError> connection_trust(const ConnectionConfig& config) {
  auto trust = tls::build_tls_client_config(tls_trust_of(config.tls));
  if (!trust) return err(AppError::connection(trust.error().message, trust.error().retriable));
  return std::move(*trust);
}

Result<Service, AppError> open_service(rt::Runtime& rt, const ConnectRequest& request,
                                       const std::optional<Transport>& transport, Scheme unnamed,
                                       std::optional<secrets::SecretText> authorization) {
  if (auto refused = refuse_tunnel(transport)) return err(std::move(*refused));
  const ConnectionConfig& config = *request.config;
  auto trust = connection_trust(config);
  if (!trust) return err(std::move(trust).error());
  auto base = base_address(config.host, config.port, *trust != nullptr, unnamed);
  if (!base) return err(std::move(base).error());
  auto options = http::service_client_options(*base, *trust, request.connect_timeout);
  if (!options) return err(AppError::connection(options.error().message, options.error().retriable));
  options->authorization = std::move(authorization);
  options->unanswered_tls_advice = unanswered_tls_advice(config.host, *trust != nullptr, unnamed);
  return Service{std::move(*base), std::make_shared<http::Client>(rt, std::move(*options))};
}

}  // namespace qv::driver::http_service
