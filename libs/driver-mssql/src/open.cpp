// Opening a connection: a TCP stream of its own (or the tunnel's), the TDS
// client's configuration from the saved connection, the trust its TLS mode
// asks for, and the client's handshake and login, each phase bounded by the
// connect time-out. Failures are worded so that the window can tell a wrong
// password, a wrong certificate or a redirect from an unreachable server.
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "connection.h"
#include "qv/driver/capabilities.h"
#include "qv/runtime/runtime.h"
#include "qv/tunnel/tls.h"
#include "qv/driver-mssql/messages.h"

namespace qv::driver::mssql {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Past this a time-out is taken as none: its deadline could not be told.
constexpr std::chrono::seconds kUnbounded{std::chrono::hours(24 * 365 * 100)};

// The private folder the one CA certificate is handed to the client in; gone
// when this is, on every road out of the open, abandonment included.
class CaFolder {
 public:
  CaFolder() = default;
  CaFolder(const CaFolder&) = delete;
  CaFolder& operator=(const CaFolder&) = delete;
  ~CaFolder() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Makes the folder (0700) and writes the certificate as ca.der (0600).
  bool write(const std::vector<unsigned char>& der) {
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) return false;
    std::string templ = (tmp / "quorvantel-ca-XXXXXX").string();
    if (!::mkdtemp(templ.data())) return false;
    folder_ = templ;
    path_ = folder_ + "/ca.der";
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t off = 0;
    while (off < der.size()) {
      ssize_t k = ::write(fd, der.data() + off, der.size() - off);
      if (k <= 0) {
        ::close(fd);
        return false;
      }
      off += static_cast<std::size_t>(k);
    }
    return ::close(fd) == 0;
  }
  const std::string& path() const { return path_; }

 private:
  std::string folder_;
  std::string path_;
};

void tune_socket(tcp::socket& s) {
  boost::system::error_code ec;
  s.set_option(tcp::no_delay(true), ec);
  s.set_option(asio::socket_base::keep_alive(true), ec);
  int secs = 30;
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
  ::setsockopt(s.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
}

// Resolves and tries each address in order; the last refusal is the answer.
asio::awaitable<Result<tcp::socket, AppError>> connect_tcp(std::string host, std::uint16_t port) {
  auto exec = co_await asio::this_coro::executor;
  tcp::resolver resolver(exec);
  auto [rec, found] = co_await resolver.async_resolve(host, std::to_string(port), use_tuple);
  if (rec || found.empty()) co_return err(AppError::connection(std::string(kNoAddress), true));
  boost::system::error_code last;
  for (const auto& entry : found) {
    tcp::socket s(exec);
    auto [cec] = co_await s.async_connect(entry.endpoint(), use_tuple);
    if (!cec) {
      tune_socket(s);
      co_return std::move(s);
    }
    last = cec;
  }
  co_return err(AppError::connection(last.message(), true));
}

template <class T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> work, rt::Clock& clock, std::chrono::seconds timeout) {
  if (timeout >= kUnbounded) co_return std::optional<T>(co_await std::move(work));
  auto r = co_await (std::move(work) || clock.sleep_for(timeout));
  if (r.index() == 0) co_return std::optional<T>(std::get<0>(std::move(r)));
  co_return std::nullopt;
}

tds::EncryptionLevel level_of(const TlsMode& mode) {
  return mode.is_off() ? tds::EncryptionLevel::NotSupported : tds::EncryptionLevel::Required;
}

}  // namespace

AppError open_error(const tds::TdsError& e, bool password_given) {
  using K = tds::ErrorKind;
  switch (e.kind) {
    case K::Routing:
      return AppError::connection(std::string(kServerAskedConnectionMade) + e.text + ":" + std::to_string(e.port) +
                                      " instead, and this build does not follow a redirect",
                                  false);
    case K::Tls: return AppError::connection(e.display(), false);
    case K::Server:
      if (e.server.code == 4060) return AppError::connection(e.display(), false);
      if (e.server.code == 18456) {
        if (!password_given) return AppError::password_needed(e.display());
        return AppError::connection(e.display(), false);
      }
      return AppError::connection(e.display(), true);
    default: return AppError::connection(e.display(), true);
  }
}

Answer<std::unique_ptr<DriverConnection>> open_mssql(Setup setup, const ConnectRequest& request,
                                                     std::optional<Transport> transport) {
  const ConnectionConfig& config = *request.config;
  rt::Clock& clock = setup.clock();
  auto exec = co_await asio::this_coro::executor;

  // 1. The transport: the tunnel's socket as it comes, or a TCP connection.
  std::optional<tcp::socket> socket;
  if (transport && transport->stream) {
    auto stream = std::move(transport->stream);
    transport->redialer.reset();
    auto fd = co_await stream->open_socket();
    if (!fd) co_return err(std::move(fd.error()));
    tcp::socket s(exec);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    bool v6 = ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_INET6;
    boost::system::error_code ec;
    s.assign(v6 ? tcp::v6() : tcp::v4(), fd->get(), ec);
    if (ec) co_return err(AppError::connection(ec.message(), true));
    (void)fd->release();
    socket.emplace(std::move(s));
  } else {
    auto connected = co_await within(connect_tcp(config.host, config.port), clock, request.connect_timeout);
    if (!connected) co_return err(AppError::connection(no_answer_within(request.connect_timeout), true));
    if (!*connected) co_return err(std::move(connected->error()));
    socket.emplace(std::move(**connected));
  }

  // 2. The client's configuration.
  tds::Config c;
  c.host = config.host;
  c.database = config.database;
  c.application_name = request.application_name;
  c.credentials =
      tds::Credentials::sql_login(config.username, request.password ? request.password->view() : std::string_view());
  c.encryption = level_of(config.tls);
  c.handshake_timeout.reset();
  c.command_timeout.reset();
  c.clock = setup.options.clock;
  CaFolder ca;
  if (std::holds_alternative<TlsMode::Encrypt>(config.tls.value)) {
    c.trust_cert();
  } else if (auto* v = std::get_if<TlsMode::Verify>(&config.tls.value); v && v->ca_file) {
    auto certs = tls::read_ca_file(*v->ca_file);
    if (!certs) co_return err(AppError::connection(certs.error().message, false));
    if (certs->size() != 1) co_return err(AppError::connection(encryption_failure(kOneCertificate), false));
    if (!ca.write(certs->front())) co_return err(AppError::connection(encryption_failure(kCaNotHanded), false));
    c.trust_cert_ca_only(ca.path());
  }

  // 3. The handshake and the login, under a fresh time-out.
  auto client =
      co_await within(tds::TdsClient::connect(std::move(c), std::move(*socket)), clock, request.connect_timeout);
  if (!client) co_return err(AppError::connection(no_answer_within(request.connect_timeout), true));
  if (!*client) co_return err(open_error(client->error(), request.password.has_value()));
  co_return std::unique_ptr<DriverConnection>(std::make_unique<MssqlConnection>(setup, std::move(**client)));
}

std::shared_ptr<DatabaseDriver> make_mssql_driver(rt::Runtime& runtime, MssqlOptions options) {
  return make_driver(DbKind::Mssql,
                     [&runtime, options](const ConnectRequest& request, std::optional<Transport> transport) {
                       return open_mssql(Setup{runtime, options}, request, std::move(transport));
                     });
}

}  // namespace qv::driver::mssql
