// Opening one MySQL-family connection: every client option given here (none
// read from the environment or an option file), the login under the
// connect time-out, the read-only session, and the product probe.
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <array>
#include <charconv>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "connection.h"
#include "qv/core/release.h"
#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"
#include "qv/driver/tls_trust.h"
#include "qv/sqltext/tokens.h"
#include "qv/store/log.h"
#include "qv/tunnel/tls.h"
#include "messages.h"

namespace qv::driver::mysql {

// ---- products ------------------------------------------------------------------------

std::string_view flavour_name(Flavour f) {
  switch (f) {
    case Flavour::Mysql: return "mysql";
    case Flavour::MariaDb: return "mariadb";
    case Flavour::GreptimeDb: return "greptimedb";
    case Flavour::TiDb: return "tidb";
    case Flavour::OceanBase: return "oceanbase";
    case Flavour::Doris: return "doris";
  }
  return "mysql";
}

ServerVariant flavour_variant(Flavour f) {
  switch (f) {
    case Flavour::Mysql: return ServerVariant::Mysql;
    case Flavour::MariaDb: return ServerVariant::MariaDb;
    case Flavour::GreptimeDb: return ServerVariant::GreptimeDb;
    case Flavour::TiDb: return ServerVariant::TiDb;
    case Flavour::OceanBase: return ServerVariant::OceanBase;
    case Flavour::Doris: return ServerVariant::Doris;
  }
  return ServerVariant::Mysql;
}

std::optional<std::string_view> release_marker(Flavour f) {
  switch (f) {
    case Flavour::Mysql:
    case Flavour::MariaDb: return std::nullopt;
    default: return flavour_name(f);
  }
}

std::optional<std::string> server_release(std::string_view version_text, Flavour f) {
  return release_of(version_text, release_marker(f));
}

Flavour flavour_of_banner(std::string_view banner) {
  std::string low = sqltext::ascii_lower(banner);
  static constexpr std::array<std::pair<std::string_view, Flavour>, 4> markers = {{{"mariadb", Flavour::MariaDb},
                                                                                   {"tidb", Flavour::TiDb},
                                                                                   {"greptimedb", Flavour::GreptimeDb},
                                                                                   {"oceanbase", Flavour::OceanBase}}};
  for (const auto& [word, f] : markers)
    if (low.find(word) != std::string::npos) return f;
  return Flavour::Mysql;
}

Flavour flavour_of_probe(std::string_view banner, std::optional<std::string_view> comment) {
  Flavour f = flavour_of_banner(banner);
  if (f == Flavour::Mysql && comment && sqltext::ascii_lower(*comment).find("doris") != std::string::npos)
    return Flavour::Doris;
  return f;
}

std::vector<Duty> flavour_duties(Flavour f) {
  using D = Duty;
  std::vector<Duty> out;
  for (std::size_t n = 0; n < kDutyCount; ++n) {
    auto d = static_cast<Duty>(n);
    bool yes = false;
    switch (d) {
      // A statement is stopped by "kill query" from a second connection;
      // the other products want their own form of it, or none is known to
      // stop a statement the same way.
      case D::Cancel: yes = f == Flavour::Mysql || f == Flavour::MariaDb; break;
      case D::Ddl: yes = false; break;
      case D::Search:
      case D::Snapshot: yes = true; break;
      case D::Edit:
      case D::Load: yes = f != Flavour::GreptimeDb && f != Flavour::Doris; break;
      case D::Dump:
      case D::InsertScript: yes = f != Flavour::Doris; break;
      case D::Diagram: yes = f != Flavour::GreptimeDb; break;
      case D::Estimate:
      case D::Usages: yes = f == Flavour::Mysql; break;
      case D::Explain: yes = f == Flavour::Mysql || f == Flavour::MariaDb; break;
      case D::Sessions:
      case D::CancelSession:
      case D::EndSession: yes = f == Flavour::Mysql || f == Flavour::MariaDb || f == Flavour::TiDb; break;
    }
    if (yes) out.push_back(d);
  }
  return out;
}

Capabilities flavour_capabilities(Flavour f) {
  Capabilities c = kind_capabilities_of(DbKind::Mysql);
  c.duties = flavour_duties(f);
  return c;
}

AppError connect_error(const ClientFailure& f, bool password_given) {
  std::string text = client_text(f);
  if (f.code == 1045 && !password_given) return AppError::password_needed(text);
  if (f.code == 1045 || f.code == 1044) return AppError::connection(text, false);
  if (from_server(f)) return AppError::connection(text, true);
  // TLS asked of a server that offers none, and every TLS failure.
  if (tls_failure(f) || f.code == 2061 || f.message.find("SSL") != std::string::npos ||
      f.message.find("TLS") != std::string::npos || f.message.find("certificate") != std::string::npos)
    return AppError::connection(text, false);
  return AppError::connection(text, true);
}

namespace asio = boost::asio;

namespace {

// Sets one option; libmariadb answers non-zero for an option it does not know.
template <class T>
bool set(MYSQL* m, mysql_option o, const T* v) {
  return mysql_options(m, o, v) == 0;
}

// The host's first address, resolved without blocking and within the
// deadline: none when the deadline passed first.
asio::awaitable<std::optional<Result<std::string, std::string>>> resolve(const std::string& host, std::uint16_t port,
                                                                         client::Clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(ex);
  asio::steady_timer timer(ex, deadline);
  boost::system::error_code ec;
  auto which =
      co_await (resolver.async_resolve(host, std::to_string(port), asio::redirect_error(asio::use_awaitable, ec)) ||
                timer.async_wait(asio::use_awaitable));
  if (which.index() == 1) co_return std::nullopt;
  auto results = std::get<0>(which);
  if (ec || results.empty())
    co_return Result<std::string, std::string>(
        err(std::string(msg::kInputOutputError) + (ec ? ec.message() : std::string("no address for ") + host)));
  co_return Result<std::string, std::string>(results.begin()->endpoint().address().to_string());
}

// The first value of the first row, when the probe answers one.
client::Io<std::optional<CatalogRow>> first_row(client::Connection& c, std::string_view sql) {
  auto rows = co_await c.query_all(sql);
  if (!rows) co_return err(std::move(rows).error());
  if (rows->rows.empty()) co_return std::optional<CatalogRow>{};
  co_return std::optional<CatalogRow>(std::move(rows->rows.front()));
}

}  // namespace

std::unique_ptr<client::Connection> new_client(const ClientRoad& road) {
  MYSQL* raw = mysql_init(nullptr);
  if (!raw) return nullptr;
  auto c = std::make_unique<client::Connection>(raw);
  set(raw, MYSQL_OPT_NONBLOCK, static_cast<const int*>(nullptr));
  set(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A hostile server could otherwise ask for any file this user can read.
  unsigned int local_infile = 0;
  set(raw, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  // A silent reconnect would come back without the read-only session.
  my_bool reconnect = 0;
  set(raw, MYSQL_OPT_RECONNECT, &reconnect);
  // "localhost" would otherwise mean a local socket and ignore the port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  set(raw, MYSQL_OPT_PROTOCOL, &protocol);
  // The request's time-out is kept by this driver's own deadline; the
  // library's is only a later backstop, so that the deadline's wording wins.
  unsigned int seconds = static_cast<unsigned int>(std::max<long long>(1, road.connect_timeout.count()) * 2 + 5);
  set(raw, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
  my_bool enforce = road.tls.level != tls::TlsPathForm::Level::Off;
  my_bool verify = road.tls.level == tls::TlsPathForm::Level::Verify;
  set(raw, MYSQL_OPT_SSL_ENFORCE, &enforce);
  set(raw, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
  if (verify) set(raw, MYSQL_OPT_SSL_CA, road.tls.ca_file.c_str());
  return c;
}

asio::awaitable<std::optional<Result<void, ClientFailure>>> connect_client(client::Connection& c,
                                                                           const ClientRoad& road, const char* database,
                                                                           unsigned long flags,
                                                                           client::Clock::time_point deadline) {
  // The password goes to the library straight from its zeroing holder.
  const char* password = road.password ? road.password->c_str() : "";
  auto connected =
      co_await c.connect(road.dial.c_str(), road.user.c_str(), password, database, road.port, flags, deadline);
  if (!connected || !*connected) co_return connected;
  // libmariadb insists on TLS only when it also checks the certificate: asked
  // to encrypt without a check, it falls back to the clear when the server
  // offers no TLS. Such a connection is refused as the checked one would be.
  if (road.tls.level != tls::TlsPathForm::Level::Off && mysql_get_ssl_cipher(c.raw()) == nullptr)
    co_return Result<void, ClientFailure>(err(ClientFailure{2026, "HY000", std::string(msg::kTlsRequiredNotOffered)}));
  co_return connected;
}

Answer<std::unique_ptr<DriverConnection>> open_mysql(rt::Runtime& rt, const ConnectRequest& req,
                                                     std::optional<Transport> transport) {
  if (transport) co_return err(AppError::tunnel(std::string(msg::kBuildMySQLDriverOpens)));
  const ConnectionConfig& cfg = *req.config;

  // The trusted roots are checked before any socket is opened.
  auto form = tls::tls_path_form(tls_trust_of(cfg.tls));
  if (!form) co_return err(AppError::connection(form.error().message, false));

  auto road = std::make_shared<ClientRoad>();
  road->port = cfg.port;
  road->user = cfg.username;
  road->password = req.password;
  road->tls = *form;
  road->connect_timeout = req.connect_timeout;
  auto c = new_client(*road);
  if (!c) co_return err(AppError::connection(std::string(msg::kOtherErrorClientCould), true));

  const char* db = cfg.database.empty() ? nullptr : cfg.database.c_str();
  auto deadline = client::Clock::now() + req.connect_timeout;
  auto timed_out = [&] {
    return AppError::connection(
        std::string(msg::kServerDidNotAnswer) + std::to_string(req.connect_timeout.count()) + " seconds", true);
  };
  // The name is resolved here, under the time-out, so that libmariadb's own
  // blocking lookup never holds a runtime thread. Without a certificate
  // check the address found is what the client dials; a checked certificate
  // must be held against the name as configured, which it then looks up
  // again.
  auto resolved = co_await resolve(cfg.host, cfg.port, deadline);
  if (!resolved) co_return err(timed_out());
  if (!*resolved) co_return err(AppError::connection(resolved->error(), true));
  road->dial = form->level == tls::TlsPathForm::Level::Verify ? cfg.host : **resolved;
  // A read-only session takes one statement per text: the session is made
  // read-only again before each text, which a later statement of the same
  // text would run past.
  const bool read_only = cfg.access == Access::ReadOnly;
  const unsigned long flags = read_only ? CLIENT_MULTI_RESULTS : CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS;
  auto connected = co_await connect_client(*c, *road, db, flags, deadline);
  if (!connected) co_return err(timed_out());
  if (!*connected) co_return err(connect_error(connected->error(), req.password.has_value()));

  TextGuard guard;
  guard.device = req.confined;
  if (read_only) {
    // A server that keeps no read-only session still opens: the session
    // layer's classification of statements is then the only guard.
    guard.configured = true;
    auto set = co_await c->execute("set session transaction read only");
    guard.session = set.ok();
    if (!set)
      store::log_event({store::LogLevel::Info,
                        std::string(msg::kLogTargetOpen),
                        std::string(msg::kNoReadOnlySession),
                        {{"error", client_text(set.error())}}});
  }

  Flavour flavour = Flavour::Mysql;
  std::string release_text;
  auto probe = co_await first_row(*c, "select version(), @@version_comment");
  if (probe && *probe && !(*probe)->empty() && (*probe)->front()) {
    const auto& row = **probe;
    std::string banner = *row[0];
    std::optional<std::string> comment = row.size() > 1 ? row[1] : std::nullopt;
    flavour = flavour_of_probe(banner, comment ? std::optional<std::string_view>(*comment) : std::nullopt);
    release_text = banner + " " + comment.value_or("");
  } else {
    auto second = co_await first_row(*c, "select version()");
    if (second && *second && !(*second)->empty() && (*second)->front()) release_text = *(*second)->front();
    flavour = flavour_of_banner(release_text);
  }
  // The banner and the comment stay out of the log: only the flavour's name goes in.
  store::log_event({store::LogLevel::Debug,
                    std::string(msg::kLogTarget),
                    std::string(msg::kFlavourProbed),
                    {{"flavour", std::string(flavour_name(flavour))}}});
  auto release = server_release(release_text, flavour);
  // The thread id the handshake gave is the one "kill query" names. Only the
  // products known to stop a statement by that statement are sent one.
  const bool kills = flavour == Flavour::Mysql || flavour == Flavour::MariaDb;
  auto killer = std::make_shared<Killer>(rt, kills ? std::shared_ptr<const ClientRoad>(std::move(road)) : nullptr,
                                         mysql_thread_id(c->raw()));
  auto connection = std::make_unique<MysqlConnection>(rt, std::move(c), flavour, std::move(release), std::move(killer));
  connection->set_guard(guard);
  co_return std::unique_ptr<DriverConnection>(std::move(connection));
}

std::shared_ptr<DatabaseDriver> make_mysql_driver(rt::Runtime& runtime) {
  // No boolean type, and DATETIME and TIMESTAMP take no offset.
  return make_driver(
      DbKind::Mysql,
      [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
        return open_mysql(runtime, request, std::move(transport));
      },
      CopyForms{BinaryText::BackslashHex, true, TruthForm::Digits, InstantForm::UtcWithoutOffset, EraForm::None});
}

}  // namespace qv::driver::mysql
