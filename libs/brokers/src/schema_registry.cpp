#include "qv/brokers/schema_registry.h"

#include "qv/brokers/messages.h"
#include "qv/core/base64.h"
#include "qv/core/json.h"
#include "qv/http/client.h"
#include "qv/runtime/runtime.h"
#include "qv/tunnel/tls.h"

namespace qv::brokers {

using boost::asio::awaitable;

namespace {

tls::TlsMode trust_of(const TlsMode& mode) {
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) return tls::TlsEncrypt{};
  if (auto* v = std::get_if<TlsMode::Verify>(&mode.value)) return tls::TlsVerify{v->ca_file};
  return tls::TlsOff{};
}

// "Basic " and the standard Base64 of "user:password", built in zeroing
// buffers only.
secrets::SecretText basic_authorization(std::string_view user, std::string_view password) {
  std::vector<char, secrets::ZeroingAllocator<char>> joined;
  joined.reserve(user.size() + 1 + password.size());
  joined.insert(joined.end(), user.begin(), user.end());
  joined.push_back(':');
  joined.insert(joined.end(), password.begin(), password.end());
  std::vector<char, secrets::ZeroingAllocator<char>> out;
  out.reserve(6 + (joined.size() + 2) / 3 * 4);
  for (char c : std::string_view("Basic ")) out.push_back(c);
  qv::text::append_base64(out, std::string_view(joined.data(), joined.size()));
  return secrets::SecretText(std::string_view(out.data(), out.size()));
}

RegistryAnswer unreachable() { return RegistryAnswer{RegistryAnswer::Unreachable{}}; }

RegistryAnswer classify_failure(const http::Error& e) {
  if (e.kind == http::ErrorKind::Tls)
    return e.certificate_refused ? RegistryAnswer{RegistryAnswer::CertificateRefused{}}
                                 : RegistryAnswer{RegistryAnswer::NoHandshake{}};
  return unreachable();
}

SchemaFault fault_of(const RegistryAnswer& a) {
  if (std::holds_alternative<RegistryAnswer::Refused>(a.value)) return SchemaFault::Refused;
  if (std::holds_alternative<RegistryAnswer::CertificateRefused>(a.value)) return SchemaFault::CertificateRefused;
  if (std::holds_alternative<RegistryAnswer::NoHandshake>(a.value)) return SchemaFault::NoHandshake;
  return SchemaFault::Unreachable;
}

}  // namespace

std::string schema_address(std::string_view base, std::uint32_t id) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/schemas/ids/" + std::to_string(id);
}

RegistryClient::RegistryClient(std::string base, std::unique_ptr<http::Client> http, RegistryOptions options)
    : base_(std::move(base)), http_(std::move(http)), options_(options) {}
RegistryClient::~RegistryClient() = default;

SchemaCache::SchemaCache(std::unique_ptr<RegistryClient> client) : client_(std::move(client)) {}
SchemaCache::~SchemaCache() = default;

std::optional<SchemaLookup> SchemaCache::kept(std::uint32_t id) const {
  std::lock_guard l(m_);
  auto it = resolved_.find(id);
  if (it == resolved_.end()) return std::nullopt;
  return it->second;
}

void SchemaCache::keep(std::uint32_t id, SchemaLookup lookup) {
  std::lock_guard l(m_);
  resolved_.insert_or_assign(id, std::move(lookup));
}

Result<std::shared_ptr<SchemaCache>, AppError> open_schema_registry(rt::Runtime& runtime,
                                                                    const std::optional<RegistryConfig>& registry,
                                                                    const std::optional<secrets::SecretText>& password,
                                                                    const TlsMode& tls, RegistryOptions options) {
  if (!registry) return std::make_shared<SchemaCache>(nullptr);
  auto trust = tls::build_tls_client_config(trust_of(tls));
  if (!trust) return err(AppError::connection(trust.error().message, trust.error().retriable));
  // TLS off with an https address: the machine's trust store. Connecting
  // is bounded as each request is, by the registry's time-out.
  auto made = http::service_client_options(registry->url, *trust, options.timeout);
  if (!made) return err(AppError::connection(made.error().message, made.error().retriable));
  http::ClientOptions client_options = std::move(made).value();
  if (!registry->username.empty())
    client_options.authorization =
        basic_authorization(registry->username, password ? password->view() : std::string_view());
  std::unique_ptr<http::Client> client;
  try {
    client = std::make_unique<http::Client>(runtime, std::move(client_options));
  } catch (...) {
    return err(AppError::internal(std::string(kNoRegistryClientText)));
  }
  return std::make_shared<SchemaCache>(std::make_unique<RegistryClient>(registry->url, std::move(client), options));
}

awaitable<RegistryAnswer> fetch_registry_schema(const RegistryClient& client, std::uint32_t id) {
  http::Request request;
  request.url = schema_address(client.base(), id);
  request.timeout = client.options().timeout;
  request.fail_on_status = false;
  auto sent = co_await client.http().send(std::move(request));
  if (!sent.ok()) co_return classify_failure(sent.error());
  http::Response response = std::move(sent).value();
  const long status = response.status();
  if (status == 401 || status == 403) co_return RegistryAnswer{RegistryAnswer::Refused{}};
  if (status == 404) co_return RegistryAnswer{RegistryAnswer::NotFound{}};
  if (status != 200) co_return unreachable();
  // Read piece by piece so that an answer past the limit is never held whole.
  std::string body;
  for (;;) {
    auto piece = co_await response.next();
    if (!piece.ok()) co_return classify_failure(piece.error());
    if (!*piece) break;
    if (body.size() + (*piece)->size() > client.options().answer_limit) co_return unreachable();
    body += **piece;
  }
  auto doc = parse_json(body);
  if (!doc.ok() || !doc->is_object()) co_return unreachable();
  const Json* schema = doc->find("schema");
  if (!schema || !schema->is_string()) co_return unreachable();
  const Json* type = doc->find("schemaType");
  const bool avro = !type || (type->is_string() && type->as_string() == "AVRO");
  co_return RegistryAnswer{RegistryAnswer::Found{schema->as_string(), avro}};
}

awaitable<std::map<std::uint32_t, SchemaLookup>> resolve_schema_ids(SchemaCache& cache,
                                                                    std::vector<std::uint32_t> ids) {
  std::map<std::uint32_t, SchemaLookup> run;
  std::optional<SchemaFault> run_fault;
  for (std::uint32_t id : ids) {
    if (run.count(id)) continue;
    if (auto kept = cache.kept(id)) {
      run.emplace(id, std::move(*kept));
      continue;
    }
    if (run_fault) {
      run.emplace(id, SchemaLookup{*run_fault});
      continue;
    }
    const RegistryClient* client = cache.client();
    if (!client) {
      run.emplace(id, SchemaLookup{SchemaFault::NoRegistry});
      continue;
    }
    RegistryAnswer answer = co_await fetch_registry_schema(*client, id);
    if (std::holds_alternative<RegistryAnswer::NotFound>(answer.value)) {
      SchemaLookup l{SchemaFault::UnknownId};
      cache.keep(id, l);
      run.emplace(id, std::move(l));
    } else if (auto* found = std::get_if<RegistryAnswer::Found>(&answer.value)) {
      SchemaLookup l{SchemaFault::UnsupportedType};
      if (found->is_avro) {
        auto parsed = parse_avro_schema(found->schema);
        l = parsed ? SchemaLookup{std::move(parsed)} : SchemaLookup{SchemaFault::Undecodable};
      }
      cache.keep(id, l);
      run.emplace(id, std::move(l));
    } else {
      run_fault = fault_of(answer);
      run.emplace(id, SchemaLookup{*run_fault});
    }
  }
  co_return run;
}

}  // namespace qv::brokers
