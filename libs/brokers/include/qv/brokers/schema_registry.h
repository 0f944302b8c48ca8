// The schema-registry client: one SchemaCache per open broker connection,
// shared by its feeds, turning the schema ids of framed bodies into parsed
// Avro schemas, or into the reason there is none. The registry is asked one
// thing only, GET {base}/schemas/ids/{id}, over the program's HTTP client
// (redirects are never followed), each request bounded to 5 seconds and its
// answer to 4 MiB.
//
// What an id turned out to be is kept only when it can never change (an id
// names one immutable schema): a schema, UnknownId, UnsupportedType,
// Undecodable. Refusals, TLS failures and an unreachable registry are facts
// about a moment and are asked again by the next run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/brokers/avro.h"
#include "qv/core/broker.h"
#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/feed.h"
#include "qv/core/result.h"
#include "qv/secrets/secret_text.h"

namespace qv::rt {
class Runtime;
}
namespace qv::http {
class Client;
}

namespace qv::brokers {

inline constexpr std::chrono::milliseconds kRegistryTimeout{5000};
inline constexpr std::size_t kRegistryAnswerLimit = std::size_t{4} << 20;

struct SchemaLookup {
  std::variant<std::shared_ptr<const AvroSchema>, SchemaFault> value;
  const AvroSchema* schema() const {
    auto* s = std::get_if<std::shared_ptr<const AvroSchema>>(&value);
    return s ? s->get() : nullptr;
  }
  std::optional<SchemaFault> fault() const {
    auto* f = std::get_if<SchemaFault>(&value);
    return f ? std::optional<SchemaFault>(*f) : std::nullopt;
  }
};

// The outcome of one registry request.
struct RegistryAnswer {
  struct Found {
    std::string schema;
    bool is_avro = true;
  };
  struct NotFound {};
  struct Refused {};             // 401, 403
  struct CertificateRefused {};  // the registry's certificate failed verification
  struct NoHandshake {};         // any other TLS failure
  struct Unreachable {};         // everything else
  std::variant<Found, NotFound, Refused, CertificateRefused, NoHandshake, Unreachable> value;
};

struct RegistryOptions {
  std::chrono::milliseconds timeout = kRegistryTimeout;
  std::size_t answer_limit = kRegistryAnswerLimit;
};

class RegistryClient {
 public:
  RegistryClient(std::string base, std::unique_ptr<http::Client> http, RegistryOptions options);
  ~RegistryClient();
  const std::string& base() const { return base_; }
  http::Client& http() const { return *http_; }
  const RegistryOptions& options() const { return options_; }

 private:
  std::string base_;
  std::unique_ptr<http::Client> http_;
  RegistryOptions options_;
};

class SchemaCache {
 public:
  explicit SchemaCache(std::unique_ptr<RegistryClient> client);
  ~SchemaCache();
  // None when the broker has no registry.
  const RegistryClient* client() const { return client_.get(); }

  std::optional<SchemaLookup> kept(std::uint32_t id) const;
  void keep(std::uint32_t id, SchemaLookup lookup);

 private:
  std::unique_ptr<RegistryClient> client_;
  mutable std::mutex m_;
  std::map<std::uint32_t, SchemaLookup> resolved_;
};

// Builds the cache of one broker connection; makes no request. The registry
// is reached under the broker's own TLS mode; with a username, every request
// carries Basic authorisation of "username:password" (an absent password
// taken as empty), marked sensitive and wiped after use; with none, no
// Authorization header at all.
Result<std::shared_ptr<SchemaCache>, AppError> open_schema_registry(rt::Runtime& runtime,
                                                                    const std::optional<RegistryConfig>& registry,
                                                                    const std::optional<secrets::SecretText>& password,
                                                                    const TlsMode& tls, RegistryOptions options = {});

// One request; never fails otherwise.
boost::asio::awaitable<RegistryAnswer> fetch_registry_schema(const RegistryClient& client, std::uint32_t id);

// An entry for every id given (repeats allowed), asked one after another in
// the order of first appearance; the first momentary fault of the run stands
// for the run's other unresolved ids, without a request.
boost::asio::awaitable<std::map<std::uint32_t, SchemaLookup>> resolve_schema_ids(SchemaCache& cache,
                                                                                 std::vector<std::uint32_t> ids);

// The schema-registry address of an id: the base without its trailing "/",
// then "/schemas/ids/" and the id in decimal.
std::string schema_address(std::string_view base, std::uint32_t id);

}  // namespace qv::brokers
