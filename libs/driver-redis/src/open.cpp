// Opening a connection: the database number, credentials, trust, and the
// two sockets one after the other.
#include <cctype>

#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/runtime.h"
#include "qv/tunnel/tls.h"
#include "qv/core/ascii_case.h"

namespace qv::driver::redis {

std::int64_t database_number(std::string_view field) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!field.empty() && blank(field.front())) field.remove_prefix(1);
  while (!field.empty() && blank(field.back())) field.remove_suffix(1);
  auto n = database_of_segment("db" + std::string(field));
  return n.value_or(0);
}

std::string clean_client_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 33 && c <= 126) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    out.push_back('-');
    // One "-" for a whole character, not for each of its bytes.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += std::min(len, name.size() - i);
  }
  return out;
}

AppError connection_error_from_redis(const resp3::ClientError& e) {
  const std::string lower = qv::text::ascii_lower(e.text);
  static const char* kNotRetriable[] = {"wrongpass", "noauth", "invalid password", "invalid username",
                                        "invalid peer certificate"};
  bool retriable = true;
  for (const char* w : kNotRetriable)
    if (lower.find(w) != std::string::npos) retriable = false;
  return AppError::connection(e.text, retriable);
}

Answer<OpenedSocket> connect_redis_socket(rt::Runtime& rt, resp3::ConnectOptions options, std::string name) {
  auto c = co_await resp3::Connection::connect(rt.executor(), std::move(options));
  if (!c) {
    if (c.error().kind == resp3::ErrorKind::ConnectTimeout)
      co_return err(AppError::connection(std::string(kConnectTimeout), true));
    co_return err(connection_error_from_redis(c.error()));
  }
  OpenedSocket o{std::move(*c), std::nullopt};
  // Neither reply matters: the socket opens without a name or an id.
  (void)co_await o.connection.command({"CLIENT", "SETNAME", name});
  auto id = co_await o.connection.command({"CLIENT", "ID"});
  if (id && id->kind == resp3::Kind::Integer) o.own_id = std::to_string(id->integer);
  co_return o;
}

Answer<std::unique_ptr<DriverConnection>> open_redis(rt::Runtime& rt, const ConnectRequest& request,
                                                     std::optional<Transport> transport) {
  if (transport && transport->stream) co_return err(AppError::tunnel(std::string(kThroughJumpHost)));
  const ConnectionConfig& config = *request.config;
  resp3::ConnectOptions o;
  o.host = config.host;
  o.port = config.port;
  o.database = database_number(config.database);
  {
    std::string_view u = config.username;
    bool blank = true;
    for (char c : u) blank &= std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!blank) o.username = config.username;
  }
  if (request.password) o.password = *request.password;
  o.connect_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(request.connect_timeout);
  // Every command on either socket waits this long for its reply, but for
  // a console command the server blocks on (BLPOP, XREAD BLOCK, WAIT and
  // their kin): that one waits as long as it asks, plus this, since giving
  // it up while the server still held it would drop what it took.
  o.response_timeout = resp3::kResponseTimeout;

  if (auto* verify = std::get_if<TlsMode::Verify>(&config.tls.value)) {
    // The named CA file is the whole of the trust: never the machine's store.
    if (!verify->ca_file || verify->ca_file->empty() || !tls::read_ca_file(*verify->ca_file))
      co_return err(AppError::connection(std::string(kCaUnreadable), false));
    auto built = tls::build_tls_client_config(tls::TlsVerify{*verify->ca_file});
    if (!built) co_return err(AppError::connection(built.error().message, false));
    auto name = tls::server_name_for_host(config.host);
    if (!name) co_return err(AppError::connection(name.error().message, false));
    o.tls = resp3::TlsSetup{*built, *name};
  } else if (std::holds_alternative<TlsMode::Encrypt>(config.tls.value)) {
    auto built = tls::build_tls_client_config(tls::TlsEncrypt{});
    if (!built) co_return err(AppError::connection(built.error().message, false));
    // Nothing is checked; a host that cannot be a certificate name is sent
    // without one.
    auto name = tls::server_name_for_host(config.host);
    o.tls = resp3::TlsSetup{*built, name ? *name : tls::ServerName{config.host, true}};
  }

  const std::string name = clean_client_name(request.application_name);
  auto console = co_await connect_redis_socket(rt, o, name);
  if (!console) co_return err(std::move(console).error());
  // The catalogue socket after the console's is complete; on failure the
  // console's socket closes with its handle.
  auto catalogue = co_await connect_redis_socket(rt, o, name);
  if (!catalogue) co_return err(std::move(catalogue).error());
  auto reopening = std::make_shared<const Reopening>(Reopening{std::move(o), name});
  co_return std::unique_ptr<DriverConnection>(
      std::make_unique<RedisConnection>(rt, std::move(*console), std::move(*catalogue), std::move(reopening)));
}

std::shared_ptr<DatabaseDriver> make_redis_driver(rt::Runtime& runtime) {
  return make_driver(DbKind::Redis, [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
    return open_redis(runtime, request, std::move(transport));
  });
}

}  // namespace qv::driver::redis
