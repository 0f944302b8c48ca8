// What the drivers that reach their servers over HTTP share: the base
// address made of the saved host and port, the steps of an open before its
// first request, and the reading of a failure the HTTP client reports.
// Each kind's own rules (the scheme of a host that names none, what a
// failing status means) are parameters, not copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/driver/driver.h"
#include "qv/http/client.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::http_service {

// The scheme of a saved host that names none, on a connection that does not
// encrypt.
enum class Scheme : std::uint8_t { Http, Https };

// "scheme://host:port". An "https://" or "http://" prefix of the host, in
// any letter case, is taken off and chooses the scheme; a host without one
// takes `unnamed`. With `encrypt` the scheme is https and a host that says
// http:// is refused. The rest of the host is used as it stands: no
// brackets added, no letter case changed, no port or path looked for.
Result<std::string, AppError> base_address(std::string_view host, std::uint16_t port, bool encrypt, Scheme unnamed);

// The advice that ends the failure of an https address whose port answers
// nothing to the TLS handshake: the changes that would make the address
// base_address makes of the same host plain http, which the encryption
// switch alone does not do where the host says https:// or where the kind
// reaches a host that names no scheme over https.
std::string unanswered_tls_advice(std::string_view host, bool encrypt, Scheme unnamed);

// What a failing status means to a kind. The client's own failures
// (connecting, an expired time-out) are worth trying again for every kind.
struct FailureRule {
  // 401 and 403 ask for a password.
  bool status_asks_password = false;
  // Another status from 400 to 599 is worth trying again.
  bool status_retried = false;
};
// A status is one more failure, not tried again (ClickHouse, Snowflake).
inline constexpr FailureRule kStatusNotJudged{false, false};
// 401 and 403 ask for a password; any other status from 400 to 599 is
// worth trying again (Trino, Elasticsearch).
inline constexpr FailureRule kStatusJudged{true, true};

// A failure the HTTP client reported, as the error a person sees, the first
// rule that applies winning: PasswordNeeded for 401 or 403 when the rule
// says so; the TLS layer's wording of a TLS failure; else Connection with
// the description, retriable for a network failure, an expired time-out,
// or a status the rule retries. The description is the client's text with
// URL credentials removed, or `text` when the kind words it itself.
AppError failure_of(const http::Error& e, FailureRule rule);
AppError failure_of(const http::Error& e, FailureRule rule, std::string text);

// Refuses a tunnelled stream: the HTTP client makes its own connections.
std::optional<AppError> refuse_tunnel(const std::optional<Transport>& transport);

// The TLS trust the saved TLS mode asks for; none for TLS off.
Result<std::shared_ptr<const tls::TlsClientConfig>, AppError> connection_trust(const ConnectionConfig& config);

// What an open has made before its first request.
struct Service {
  std::string base;  // the base address
  std::shared_ptr<http::Client> client;
};

// The open's steps before its first request, each failure ending it: a
// tunnelled stream refused, the connection's TLS trust, the base address
// (encrypting exactly when the trust is there), and one HTTP client that
// speaks to it, bounded only in connecting (http::service_client_options).
// An `authorization` goes with every request of the client, in its zeroing
// slot.
Result<Service, AppError> open_service(rt::Runtime& rt, const ConnectRequest& request,
                                       const std::optional<Transport>& transport, Scheme unnamed,
                                       std::optional<secrets::SecretText> authorization = std::nullopt);

}  // namespace qv::driver::http_service
