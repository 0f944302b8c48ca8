// The driver object. Opening: one single-server pool made from settings set one by one, TLS
// by the saved mode, then a hello that must answer within the connect
// timeout.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <cerrno>
#include <mutex>

#include "qv/driver/capabilities.h"
#include "base64.h"
#include "connection.h"
#include "open_parts.h"
#include "qv/core/text_util.h"
#include "qv/driver/chunks.h"
#include "qv/driver/instance_name.h"
#include "messages.h"

namespace qv::driver::mongo {

namespace {

constexpr std::size_t kMostAppNameBytes = 128;
constexpr int kMostRootsNames = 16;
constexpr std::chrono::milliseconds kProbeGrace{500};

std::atomic<std::uint64_t> g_roots_counter{0};

AppError roots_failure() {
  return AppError::connection(
      std::string(msg::kTlsPrefix) + "the machine's trust store could not be handed to the client", false);
}

}  // namespace

std::string trim_unicode_space(std::string_view s) { return std::string(text::trim_white_space(s)); }

std::string working_database(std::string_view saved) {
  std::string d = trim_unicode_space(saved);
  return d.empty() ? "admin" : d;
}

std::string handshake_app_name(std::string_view application, std::string_view instance) {
  std::size_t room = instance.size() + 1 >= kMostAppNameBytes ? 0 : kMostAppNameBytes - instance.size() - 1;
  std::size_t keep = application.size() <= room ? application.size() : cut_point(application, room);
  std::string out(application.substr(0, keep));
  out += '|';
  out += instance;
  return out;
}

void RootsFile::remove() {
  std::filesystem::path p = take();
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

Result<RootsFile, AppError> write_roots_file(const tls::CertificateList& certificates) {
  std::string text;
  for (const auto& der : certificates) {
    text += "-----BEGIN CERTIFICATE-----\n";
    std::string b64 = base64_encode(der.data(), der.size());
    for (std::size_t i = 0; i < b64.size(); i += 64) {
      text.append(b64, i, 64);
      text += '\n';
    }
    text += "-----END CERTIFICATE-----\n";
  }
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return err(roots_failure());
  for (int tries = 0; tries < kMostRootsNames; ++tries) {
    std::uint64_t n = g_roots_counter.fetch_add(1);
    std::filesystem::path path =
        folder / ("quorvantel-roots-" + std::to_string(::getpid()) + "-" + std::to_string(n) + ".pem");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return err(roots_failure());
    }
    RootsFile owned(path);  // removed on every way out from here
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::close(fd);
        return err(roots_failure());
      }
      done += static_cast<std::size_t>(w);
    }
    if (::close(fd) != 0) return err(roots_failure());
    return owned;
  }
  return err(roots_failure());
}

Result<ClientTls, AppError> client_tls_settings(const TlsMode& mode) {
  ClientTls out;
  if (std::holds_alternative<TlsMode::Off>(mode.value)) return out;
  out.on = true;
  if (std::holds_alternative<TlsMode::Encrypt>(mode.value)) {
    out.allow_invalid = true;
    return out;
  }
  const auto& verify = std::get<TlsMode::Verify>(mode.value);
  if (verify.ca_file) {
    auto certs = tls::read_ca_file(*verify.ca_file);
    if (!certs) return err(AppError::connection(certs.error().message, certs.error().retriable));
    out.ca_file = *verify.ca_file;
    return out;
  }
  auto roots = tls::load_machine_roots();
  if (!roots) return err(AppError::connection(roots.error().message, roots.error().retriable));
  auto file = write_roots_file(*roots);
  if (!file) return err(std::move(file.error()));
  out.ca_file = file->path().string();
  out.roots.emplace(std::move(*file));
  return out;
}

bool standalone_from_hello(const bson_t* reply) {
  bson_iter_t it;
  if (bson_iter_init_find(&it, reply, "setName") && BSON_ITER_HOLDS_UTF8(&it)) return false;
  if (bson_iter_init_find(&it, reply, "msg") && BSON_ITER_HOLDS_UTF8(&it)) {
    std::uint32_t n = 0;
    const char* s = bson_iter_utf8(&it, &n);
    if (std::string_view(s, n) == "isdbgrid") return false;
  }
  return true;
}

namespace {

struct UriDeleter {
  void operator()(mongoc_uri_t* u) const noexcept { mongoc_uri_destroy(u); }
};

// Opens against a server that never answers end by the timer: the
// command goes on, unobserved, on its own thread.
boost::asio::awaitable<Result<bool, AppError>> probe_server(std::shared_ptr<const ClientPool> pool,
                                                            std::chrono::seconds timeout) {
  BsonPtr hello = new_bson();
  BSON_APPEND_INT32(hello.get(), "hello", 1);
  rt::CancelSignal expired;
  auto ex = co_await boost::asio::this_coro::executor;
  // libmongoc gives up server selection after the same timeout and then
  // says why (a refused certificate, a refused connection); the timer
  // waits a little longer, for a client that says nothing at all.
  auto timer = std::make_shared<boost::asio::steady_timer>(ex, timeout + kProbeGrace);
  timer->async_wait([expired](boost::system::error_code ec) {
    if (!ec) expired.cancel();
  });
  auto outcome = co_await run_command(std::move(pool), "admin", std::move(hello), expired);
  timer->cancel();
  if (!outcome) co_return err(AppError::connection(std::string(msg::kServerDidNotAnswer), true));
  if (outcome->error) co_return err(connection_error(*outcome->error));
  co_return standalone_from_hello(outcome->reply.get());
}

std::once_flag g_init;

}  // namespace

Answer<std::unique_ptr<DriverConnection>> open_mongo(const ConnectRequest& request,
                                                     std::optional<Transport> transport) {
  if (transport) {
    transport.reset();
    co_return err(AppError::tunnel(std::string(msg::kBuildMongoDBDriverOpens)));
  }
  std::call_once(g_init, [] {
    mongoc_init();
    // The threads' keeper is made after libmongoc and its TLS library start,
    // so that the exit joins the threads before those are torn down.
    start_own_thread([] {});
  });
  const ConnectionConfig& config = *request.config;
  std::string instance = unique_instance_name();
  std::unique_ptr<mongoc_uri_t, UriDeleter> uri(mongoc_uri_new_for_host_port(config.host.c_str(), config.port));
  if (!uri) co_return err(AppError::connection(std::string(msg::kHostPortCannotMake), false));
  auto ms = static_cast<std::int32_t>(std::min<std::int64_t>(request.connect_timeout.count() * 1000, INT32_MAX));
  mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_DIRECTCONNECTION, true);
  mongoc_uri_set_appname(uri.get(), handshake_app_name(request.application_name, instance).c_str());
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_CONNECTTIMEOUTMS, ms);
  mongoc_uri_set_option_as_int32(uri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, ms);
  mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_RETRYWRITES, false);

  auto tls = client_tls_settings(config.tls);
  if (!tls) co_return err(std::move(tls.error()));
  if (tls->on) mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_TLS, true);

  if (request.password) {
    mongoc_uri_set_username(uri.get(), config.username.c_str());
    mongoc_uri_set_password(uri.get(), request.password->c_str());
    mongoc_uri_set_auth_source(uri.get(), "admin");
  }

  bson_error_t error{};
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri.get(), &error);
  if (!raw) co_return err(connection_error(error));
  // libmongoc reads the CA file again for every connection it opens, so the
  // file of the machine's certificates lives as long as the pool does and
  // goes with it; a pool that fails to open takes it along at once.
  std::shared_ptr<RootsFile> roots;
  if (tls->roots) roots = std::make_shared<RootsFile>(std::move(*tls->roots));
  auto pool = std::make_shared<const ClientPool>(raw, roots);
  mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
  if (tls->on) {
    mongoc_ssl_opt_t ssl{};
    ssl.ca_file = tls->ca_file.empty() ? nullptr : tls->ca_file.c_str();
    ssl.weak_cert_validation = tls->allow_invalid;
    ssl.allow_invalid_hostname = tls->allow_invalid;
    mongoc_client_pool_set_ssl_opts(raw, &ssl);
  }
  uri.reset();

  auto standalone = co_await probe_server(pool, request.connect_timeout);
  if (!standalone) {
    // A failed open leaves nothing behind, though the pool itself may
    // take a while to end.
    if (roots) roots->remove();
    co_return err(std::move(standalone.error()));
  }
  co_return std::unique_ptr<DriverConnection>(
      std::make_unique<MongoConnection>(working_database(config.database), instance, std::move(pool), *standalone));
}

std::shared_ptr<DatabaseDriver> make_mongo_driver(rt::Runtime&) {
  // A binary cell keeps its subtype beside its bytes; a copy carries the bytes.
  return make_driver(
      DbKind::Mongo,
      [](const ConnectRequest& request, std::optional<Transport> transport) {
        return open_mongo(request, std::move(transport));
      },
      CopyForms{BinaryText::Subtyped});
}

}  // namespace qv::driver::mongo
