// Opening a NATS connection: the address list, credentials and TLS as
// options, one deadline over connecting and the JetStream account query.
#include <chrono>

#include "client.h"
#include "connection.h"
#include "messages.h"
#include "qv/broker-nats/address.h"
#include "qv/broker-nats/client_words.h"
#include "qv/broker-nats/nats.h"
#include "qv/runtime/task.h"
#include "qv/tunnel/tls.h"

namespace qv::brokers::nats {

namespace {

using Clock = std::chrono::steady_clock;

tls::TlsMode trust_of(const TlsMode& mode) {
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) return tls::TlsEncrypt{};
  if (auto* v = std::get_if<TlsMode::Verify>(&mode.value)) return tls::TlsVerify{v->ca_file};
  return tls::TlsOff{};
}

struct OptionsHold {
  natsOptions* o = nullptr;
  ~OptionsHold() {
    if (o) natsOptions_Destroy(o);
  }
};

AppError deadline_error() { return AppError::connection(std::string(text::kConnectDeadline), true); }

// A failed connect, in the client's words (read on the failing thread).
AppError connect_failure(natsStatus s) {
  if (s == NATS_CONNECTION_AUTH_FAILED || s == NATS_NOT_PERMITTED)
    return AppError::connection(std::string(text::kCredentialsRefused), false);
  if (s == NATS_TIMEOUT) return deadline_error();
  if (s == NATS_SSL_ERROR) {
    natsStatus last = NATS_OK;
    const char* raw = nats_GetLastError(&last);
    std::string words = raw ? without_source_places(raw) : std::string(natsStatus_GetText(s));
    if (words.find("certificate") != std::string::npos)
      return AppError::connection(std::string(text::kCertificateRefused) + words, false);
    return AppError::connection(std::string(text::kNoHandshake) + words, false);
  }
  return AppError::connection(describe_failure(s), true);
}

struct Opened {
  std::shared_ptr<NatsClient> client;
};

// Blocking: connects, then asks the account about JetStream within what is
// left of the deadline. Nothing is left connected on a failure.
Result<Opened, AppError> open_blocking(std::vector<std::string> urls, std::string user, std::string password,
                                       tls::TlsPathForm form, std::string client_name,
                                       std::chrono::milliseconds allowed) {
  const auto deadline = Clock::now() + allowed;
  OptionsHold opts;
  if (natsOptions_Create(&opts.o) != NATS_OK) return err(AppError::connection(describe_failure(NATS_NO_MEMORY), true));
  std::vector<const char*> list;
  for (const auto& u : urls) list.push_back(u.c_str());
  natsStatus s = natsOptions_SetServers(opts.o, list.data(), static_cast<int>(list.size()));
  if (s != NATS_OK) return err(AppError::connection(describe_failure(s), true));
  // An empty user name sends no credentials at all, whatever the password.
  if (!user.empty()) natsOptions_SetUserInfo(opts.o, user.c_str(), password.c_str());
  if (form.level != tls::TlsPathForm::Level::Off) {
    natsOptions_SetSecure(opts.o, true);
    if (form.level == tls::TlsPathForm::Level::Encrypt) {
      natsOptions_SkipServerVerification(opts.o, true);
    } else if (natsOptions_LoadCATrustedCertificates(opts.o, form.ca_file.c_str()) != NATS_OK) {
      return err(
          AppError::connection("encryption cannot be set up: the CA file cannot be read as certificates", false));
    }
  }
  natsOptions_SetName(opts.o, client_name.c_str());
  natsOptions_SetTimeout(opts.o, std::max<std::int64_t>(1, allowed.count()));

  auto client = std::make_shared<NatsClient>();
  s = natsConnection_Connect(&client->nc, opts.o);
  if (s != NATS_OK) {
    AppError e = connect_failure(s);
    client->nc = nullptr;
    return err(std::move(e));
  }
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return err(deadline_error());

  // Asked directly rather than through the context, so that an account
  // without JetStream on a server that has it (error 10039) reads as what it
  // is, a connection without JetStream, rather than a failure.
  ApiReply info = api_request(client->nc, "$JS.API.INFO", "", left);
  bool jetstream = false;
  if (info.status == NATS_OK) {
    auto e = api_error_of(info.body);
    if (!e) {
      jetstream = true;
    } else if (e->error_code != 10039) {
      return err(AppError::connection(text::jetstream_error(e->description, e->code, e->error_code), true));
    }
  } else if (info.status == NATS_TIMEOUT) {
    return err(deadline_error());
  } else if (info.status != NATS_NO_RESPONDERS) {
    return err(AppError::connection(describe_failure(info.status), true));
  }
  if (jetstream) {
    jsOptions o = api_options(kApiWaitMs);
    s = natsConnection_JetStream(&client->js, client->nc, &o);
    if (s != NATS_OK) return err(AppError::connection(describe_failure(s), true));
  }
  return Opened{std::move(client)};
}

class NatsDriver final : public BrokerDriver {
 public:
  explicit NatsDriver(rt::Runtime& rt) : rt_(rt) {}
  BrokerKind kind() const override { return BrokerKind::Nats; }
  BrokerCapabilities broker_capabilities() const override { return nats_capabilities(true); }

  Answer<std::unique_ptr<BrokerConnection>> connect_broker(const BrokerConnectParams& params,
                                                           std::optional<Transport> transport) const override {
    if (transport) co_return err(AppError::tunnel(std::string(text::kNoJumpHost)));
    const BrokerConfig& config = *params.config;
    std::vector<std::string> urls;
    for (const auto& e : config.endpoints) urls.push_back(nats_url(e));
    if (urls.empty()) co_return err(AppError::internal(std::string(text::kNoAddress)));
    auto form = tls::tls_path_form(trust_of(config.tls));
    if (!form) co_return err(AppError::connection(form.error().message, false));
    std::string password = params.password ? std::string(params.password->view()) : std::string();
    auto job = [urls = std::move(urls), user = config.username, password = std::move(password), form = *form,
                name = params.client_name, allowed = params.connect_timeout]() mutable {
      return open_blocking(std::move(urls), std::move(user), std::move(password), std::move(form), std::move(name),
                           allowed);
    };
    auto done = co_await rt::run_blocking(rt_, std::move(job));
    if (!done.ok()) co_return err(lost_blocking_job(done.error()));
    auto opened = std::move(done.value());
    if (!opened.ok()) co_return err(std::move(opened.error()));
    std::unique_ptr<BrokerConnection> c = std::make_unique<NatsConnection>(rt_, std::move(opened.value().client));
    co_return c;
  }

 private:
  rt::Runtime& rt_;
};

}  // namespace

std::shared_ptr<const BrokerDriver> make_nats_broker_driver(rt::Runtime& rt) {
  return std::make_shared<NatsDriver>(rt);
}

}  // namespace qv::brokers::nats
