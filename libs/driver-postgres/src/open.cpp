// Opening a PostgreSQL connection: keywords, TLS, our own name resolution
// and connect timer, the flavour probe and the read-only default.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <map>

#include <array>
#include <charconv>
#include <limits>

#include "connection.h"
#include "qv/core/ascii_case.h"
#include "qv/core/release.h"
#include "qv/driver/capabilities.h"
#include "log.h"
#include "qv/driver/refusal.h"
#include "qv/driver/tls_trust.h"
#include "qv/driver-postgres/messages.h"
#include "tls_channel.h"

namespace qv::driver::postgres {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {
constexpr const char* kNoFile = "/nonexistent/quorvantel/none";

class Keywords {
 public:
  Keywords() {
    PQconninfoOption* defs = PQconndefaults();
    for (PQconninfoOption* o = defs; o && o->keyword; ++o) {
      std::string k = o->keyword;
      if (k == "service") continue;  // a service name would send libpq to service files
      values_[k] = o->compiled ? o->compiled : "";
    }
    PQconninfoFree(defs);
    for (const char* k : {"passfile", "sslcert", "sslkey", "sslrootcert", "sslcrl", "sslcrldir"}) set(k, kNoFile);
    set("gssencmode", "disable");
    set("sslmode", "disable");
    set("keepalives", "1");
    set("keepalives_idle", "30");
    // The kernel's own defaults, given explicitly (libpq refuses 0 here).
    set("keepalives_interval", "75");
    set("keepalives_count", "9");
    set("tcp_user_timeout", "0");
    set("client_encoding", "UTF8");
    set("target_session_attrs", "any");
  }
  void set(const std::string& k, std::string v) {
    auto it = values_.find(k);
    if (it != values_.end()) it->second = std::move(v);
  }
  void arrays(std::vector<const char*>& keys, std::vector<const char*>& vals) const {
    for (const auto& [k, v] : values_) {
      keys.push_back(k.c_str());
      vals.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    vals.push_back(nullptr);
  }
  ~Keywords() {
    auto it = values_.find("password");
    if (it != values_.end()) {
      volatile char* p = it->second.data();
      for (std::size_t i = 0; i < it->second.size(); ++i) p[i] = 0;
    }
  }

 private:
  std::map<std::string, std::string> values_;
};

AppError encryption_error(const std::string& cause) {
  return AppError::connection(std::string(kEncryptionCannotSetUp) + cause, false);
}

std::optional<AppError> check_ca_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return encryption_error("the CA file cannot be read as certificates");
  int count = 0;
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    X509_free(x);
    ++count;
  }
  std::fclose(f);
  if (count == 0) return encryption_error("the CA file cannot be read as certificates");
  return std::nullopt;
}

bool is_ip(const std::string& h) {
  boost::system::error_code ec;
  asio::ip::make_address(h, ec);
  return !ec;
}

bool is_dns_name(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  std::size_t label = 0;
  for (char c : h) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

// Drives one libpq connect to its end under the deadline.
asio::awaitable<Result<pq::Conn, ConnectFailure>> connect_one(Keywords& kw, Clock::time_point deadline) {
  std::vector<const char*> keys, vals;
  kw.arrays(keys, vals);
  pq::Conn c(PQconnectStartParams(keys.data(), vals.data(), 0));
  if (!c) co_return err(ConnectFailure{"out of memory", {}, {}, {}});
  if (PQstatus(c.get()) == CONNECTION_BAD) {
    co_return err(ConnectFailure{std::string("invalid configuration: ") + PQerrorMessage(c.get()), {}, {}, {}});
  }
  PostgresPollingStatusType st = PGRES_POLLING_WRITING;
  for (;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) {
      std::string text = PQerrorMessage(c.get());
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      ConnectFailure f;
      f.text = std::string(kErrorConnectingToServer) + text;
      if (text.find("Connection refused") != std::string::npos) f.io_kind = IoKind::ConnectionRefused;
      else if (text.find("timeout expired") != std::string::npos) f.io_kind = IoKind::TimedOut;
      else if (text.find("No route to host") != std::string::npos) f.io_kind = IoKind::HostUnreachable;
      else if (text.find("Network is unreachable") != std::string::npos) f.io_kind = IoKind::NetworkUnreachable;
      else if (text.find("Connection reset") != std::string::npos) f.io_kind = IoKind::ConnectionReset;
      else if (text.find("no password supplied") != std::string::npos)
        f.text = "invalid configuration: password missing";
      // The server's own refusal, when it sent one: "FATAL:  <message>".
      auto fatal = text.find("FATAL:  ");
      if (fatal != std::string::npos) {
        std::string msg = text.substr(fatal + 8);
        auto nl = msg.find('\n');
        if (nl != std::string::npos) msg.resize(nl);
        f.server_message = msg;
        f.io_kind.reset();
        if (msg.find("password authentication failed") != std::string::npos) f.sqlstate = "28P01";
        else if (msg.find("does not exist") != std::string::npos && msg.find("database") != std::string::npos)
          f.sqlstate = "3D000";
        else if (msg.find("no pg_hba.conf entry") != std::string::npos) f.sqlstate = "28000";
      }
      co_return err(std::move(f));
    }
    bool ok = co_await pq::wait_socket(PQsocket(c.get()), st == PGRES_POLLING_WRITING, deadline);
    if (!ok) {
      if (Clock::now() >= deadline)
        co_return err(ConnectFailure{std::string(kConnectTimeoutElapsed), {}, {}, IoKind::TimedOut});
    }
    st = PQconnectPoll(c.get());
  }
  co_return std::move(c);
}
}  // namespace

Answer<std::unique_ptr<DriverConnection>> open_postgres(rt::Runtime& rt, const ConnectRequest& req,
                                                        std::optional<Transport> transport) {
  if (!req.config) co_return err(AppError::internal(std::string(kConnectRequestCarriesNo)));
  const ConnectionConfig& cfg = *req.config;
  const std::string& host = cfg.host;
  // An empty host, a socket folder or a list of hosts would make libpq pick
  // a local socket or several servers on its own.
  if (host.empty() || host.front() == '/' || host.find(',') != std::string::npos)
    co_return err(AppError::connection(std::string(kConnectionNeedsHost), false));

  Keywords kw;
  kw.set("user", cfg.username);
  kw.set("dbname", cfg.database);
  kw.set("application_name", req.application_name);
  kw.set("connect_timeout", std::to_string(std::max<long long>(1, req.connect_timeout.count())));
  if (req.password) kw.set("password", std::string(req.password->view()));
  if (req.meta) kw.set("options", "-c search_path=pg_catalog");

  CancelRoute route;
  if (!cfg.tls.is_off()) {
    if (std::holds_alternative<TlsMode::Encrypt>(cfg.tls.value)) {
      kw.set("sslmode", "require");
    } else {
      const auto& v = std::get<TlsMode::Verify>(cfg.tls.value);
      std::string ca = v.ca_file ? *v.ca_file : std::string(X509_get_default_cert_file());
      if (auto e = check_ca_file(ca)) co_return err(*e);
      kw.set("sslmode", "verify-full");
      kw.set("sslrootcert", ca);
    }
    if (!is_ip(host) && !is_dns_name(host))
      co_return err(encryption_error("the host is not a name a certificate can carry"));
    // The program's own trust, for what libpq does not encrypt itself: the
    // channel through a jump host, and every cancel request.
    auto config = tls::build_tls_client_config(tls_trust_of(cfg.tls));
    if (!config) co_return err(AppError::connection(config.error().message, config.error().retriable));
    auto name = tls::server_name_for_host(host);
    if (!name) co_return err(AppError::connection(name.error().message, name.error().retriable));
    route.tls = std::make_shared<const ChannelTls>(ChannelTls{std::move(*config), std::move(*name)});
  }

  auto deadline = Clock::now() + req.connect_timeout;
  std::optional<Result<pq::Conn, ConnectFailure>> outcome;
  if (transport) {
    route.redialer = transport->redialer;
    kw.set("keepalives", "0");
    if (route.tls) {
      // libpq makes the TLS itself, as on the direct road, on a loopback
      // port whose bytes go to the channel as they are; the certificate is
      // checked against the configured host.
      auto fd = co_await transport->stream->open_socket();
      if (!fd.ok()) co_return err(fd.error());
      auto side = offer_on_loopback(rt, std::move(*fd), deadline);
      if (!side)
        co_return err(classify_connect_failure(
            ConnectFailure{std::string(kErrorConnectingToServer) + side.error(), {}, {}, IoKind::Other}));
      const std::string loopback_port = std::to_string((*side)->port());
      kw.set("host", host);
      kw.set("hostaddr", "127.0.0.1");
      kw.set("port", loopback_port);
      outcome = co_await connect_one(kw, deadline);
      // libpq names the address it dialled; the person knows the server by
      // its host and port.
      if (!outcome->ok()) {
        std::string& text = outcome->error().text;
        const std::string dialled = "connection to server at \"127.0.0.1\", port " + loopback_port + " failed: ";
        if (auto at = text.find(dialled); at != std::string::npos)
          text.replace(at, dialled.size(),
                       "connection to server at \"" + host + "\", port " + std::to_string(cfg.port) + " failed: ");
      }
    } else {
      auto ep = co_await transport->stream->open_endpoint(".s.PGSQL." + std::to_string(cfg.port));
      if (!ep.ok()) co_return err(ep.error());
      kw.set("host", ep->folder);
      kw.set("port", std::to_string(cfg.port));
      outcome = co_await connect_one(kw, deadline);
    }
  } else {
    // Our own resolution, under the same timer; every address in the
    // resolver's order until one completes the start-up.
    auto ex = co_await asio::this_coro::executor;
    asio::ip::tcp::resolver resolver(ex);
    boost::system::error_code ec;
    auto found =
        co_await resolver.async_resolve(host, std::to_string(cfg.port), asio::redirect_error(asio::use_awaitable, ec));
    if (ec || found.empty())
      co_return err(
          classify_connect_failure(ConnectFailure{"could not resolve any addresses", {}, {}, IoKind::NameNotResolved}));
    kw.set("host", host);
    kw.set("port", std::to_string(cfg.port));
    for (const auto& entry : found) {
      route.address = entry.endpoint().address().to_string();
      route.port = cfg.port;
      kw.set("hostaddr", route.address);
      outcome = co_await connect_one(kw, deadline);
      if (outcome->ok()) break;
      if (outcome->error().io_kind == IoKind::TimedOut && Clock::now() >= deadline) break;
      if (outcome->error().server_message) break;  // the server answered: no other address will differ
    }
  }
  if (!outcome->ok()) co_return err(classify_connect_failure(outcome->error()));
  pq::Conn conn = std::move(outcome->value());
  PQsetnonblocking(conn.get(), 1);
  if (route.redialer) pq::note_tunnel(conn.get(), route.redialer);

  auto notices = std::make_shared<pq::NoticeList>();
  // The notice receiver runs whenever libpq reads input: the connection's
  // unasked messages land in the notice list.
  auto* raw_list = new std::weak_ptr<pq::NoticeList>(notices);
  PQsetNoticeReceiver(
      conn.get(),
      [](void* arg, const PGresult* r) {
        auto list = static_cast<std::weak_ptr<pq::NoticeList>*>(arg)->lock();
        if (!list) return;
        const char* msg = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        const char* detail = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL);
        std::string text = msg ? msg : "";
        if (detail) text += std::string(" -- ") + detail;
        list->keep(std::move(text));
      },
      raw_list);

  // The banner and the flavour.
  std::string banner;
  if (auto v = co_await pq::exec(conn.get(), "select version()", {}, true); v.ok()) {
    for (int i = 0; i < PQntuples(v->get()); ++i)
      if (auto c = pq::cell(v->get(), i, 0)) {
        banner = *c;
        break;
      }
  }
  PostgresFlavour flavour = probe_flavour(banner);
  log_event(store::LogLevel::Debug, kLogTarget, kFlavourProbed, {{"flavour", std::string(flavour_name(flavour))}});
  auto release = server_release(banner, flavour);

  // The person's session settings stay the server's and theirs: nothing
  // else is set on a new connection.
  bool server_read_only = false;
  if (cfg.access == Access::ReadOnly) {
    auto r = co_await pq::exec(conn.get(), "set default_transaction_read_only = on", {}, true);
    server_read_only = r.ok();
    if (!r.ok()) log_event(store::LogLevel::Info, kLogTarget, kNoReadOnlyDefault, refusal_log_fields(r.error()));
  }
  auto c = std::make_unique<PostgresConnection>(rt, std::move(conn), std::move(notices), flavour, std::move(release),
                                                std::move(route), req.connect_timeout);
  c->set_read_only(server_read_only);
  c->set_confined(req.confined);
  c->adopt_notice_hook(raw_list);
  co_return std::unique_ptr<DriverConnection>(std::move(c));
}

// ---- the flavour: which product answers, what it offers, its release

namespace {
struct FlavourRow {
  std::string_view word;
  PostgresFlavour flavour;
};
// Tested in this order; the first word the banner contains decides.
constexpr std::array<FlavourRow, 8> kProbe = {{
    {"redshift", PostgresFlavour::redshift},
    {"cockroachdb", PostgresFlavour::cockroachdb},
    {"cratedb", PostgresFlavour::cratedb},
    {"-yb-", PostgresFlavour::yugabyte},
    {"materialize", PostgresFlavour::materialize},
    {"greptimedb", PostgresFlavour::greptimedb},
    {"opengauss", PostgresFlavour::opengauss},
    {"greenplum", PostgresFlavour::greenplum},
}};

using qv::text::ascii_lower;
}  // namespace

std::string_view flavour_name(PostgresFlavour f) {
  static constexpr std::array<std::string_view, 9> names = {"postgres",    "opengauss",  "greenplum",
                                                            "materialize", "greptimedb", "yugabyte",
                                                            "cratedb",     "redshift",   "cockroachdb"};
  return names[static_cast<std::size_t>(f)];
}

PostgresFlavour probe_flavour(std::string_view banner) {
  std::string lower = ascii_lower(banner);
  for (const auto& row : kProbe)
    if (lower.find(row.word) != std::string::npos) return row.flavour;
  return PostgresFlavour::postgres;
}

std::optional<std::string_view> release_marker(PostgresFlavour f) {
  for (const auto& row : kProbe)
    if (row.flavour == f) return row.word;
  return std::nullopt;
}

std::optional<std::string> server_release(std::string_view banner, PostgresFlavour f) {
  return release_of(banner, release_marker(f));
}

ServerVariant flavour_variant(PostgresFlavour f) {
  switch (f) {
    case PostgresFlavour::postgres: return ServerVariant::Postgres;
    case PostgresFlavour::opengauss: return ServerVariant::OpenGauss;
    case PostgresFlavour::greenplum: return ServerVariant::Greenplum;
    case PostgresFlavour::materialize: return ServerVariant::Materialize;
    case PostgresFlavour::greptimedb: return ServerVariant::GreptimeDb;
    case PostgresFlavour::yugabyte: return ServerVariant::Yugabyte;
    case PostgresFlavour::cratedb: return ServerVariant::CrateDb;
    case PostgresFlavour::redshift: return ServerVariant::Redshift;
    case PostgresFlavour::cockroachdb: return ServerVariant::CockroachDb;
  }
  return ServerVariant::Postgres;
}

Capabilities flavour_capabilities(PostgresFlavour f) {
  using D = Duty;
  Capabilities base = kind_capabilities_of(DbKind::Postgres);
  switch (f) {
    case PostgresFlavour::postgres: return base;
    case PostgresFlavour::opengauss:
    case PostgresFlavour::greenplum:
      return narrowed(base, true,
                      {D::Edit, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load, D::Diagram,
                       D::Snapshot, D::Usages});
    case PostgresFlavour::materialize:
      return narrowed(base, true, {D::Dump, D::InsertScript, D::Search, D::Cancel, D::Load, D::Snapshot, D::Usages});
    case PostgresFlavour::greptimedb: return narrowed(base, false, {D::Dump, D::InsertScript, D::Search, D::Cancel});
    case PostgresFlavour::yugabyte:
      return narrowed(base, true,
                      {D::Edit, D::Dump, D::InsertScript, D::Search, D::Estimate, D::Cancel, D::Explain, D::Load,
                       D::Diagram, D::Snapshot, D::Usages, D::Sessions});
    case PostgresFlavour::cratedb: return narrowed(base, false, {D::Dump, D::Search, D::Cancel, D::Snapshot});
    case PostgresFlavour::redshift:
      return narrowed(base, true, {D::InsertScript, D::Search, D::Cancel, D::Load, D::Diagram, D::Snapshot, D::Usages});
    case PostgresFlavour::cockroachdb:
      return narrowed(
          base, true,
          {D::Edit, D::Dump, D::InsertScript, D::Search, D::Cancel, D::Load, D::Diagram, D::Snapshot, D::Usages});
  }
  return base;
}

// ---- errors of opening

AppError classify_connect_failure(const ConnectFailure& f) {
  if (f.server_message) {
    const std::string& m = *f.server_message;
    if (f.sqlstate && f.sqlstate->size() == 5) {
      if (*f.sqlstate == "28P01")
        return AppError::connection(std::string(kAuthenticationFailedWrongPassword) + m + ")", false);
      if (*f.sqlstate == "3D000") return AppError::connection(std::string(kNoSuchDatabase) + m + ")", false);
      if (*f.sqlstate == "28000") return AppError::connection(std::string(kServerRefusedConnection) + m + ")", false);
    }
    return AppError::connection(m, false);
  }
  if (!f.io_kind) {
    if (f.text.find("password missing") != std::string::npos) return AppError::password_needed(f.text);
    return AppError::connection(f.text, false);
  }
  switch (*f.io_kind) {
    case IoKind::NameNotResolved: return AppError::connection(std::string(kHostNameDidNot), true);
    case IoKind::ConnectionRefused: return AppError::connection(std::string(kNothingListeningHostPort), true);
    case IoKind::TimedOut: return AppError::connection(std::string(kHostDidNotAnswer), true);
    case IoKind::ConnectionReset:
    case IoKind::HostUnreachable:
    case IoKind::NetworkUnreachable:
    case IoKind::BrokenPipe:
    case IoKind::UnexpectedEof: return AppError::connection(f.text, true);
    case IoKind::Other: break;
  }
  return AppError::connection(f.text, false);
}

std::vector<std::pair<std::string, std::string>> refusal_log_fields(const AppError& refusal) {
  const auto* q = std::get_if<AppError::Query>(&refusal.value);
  if (!q || !q->sqlstate || q->sqlstate->size() != 5) return {};
  return {{"code", *q->sqlstate}};
}

std::shared_ptr<DatabaseDriver> make_postgres_driver(rt::Runtime& runtime) {
  // bytea reads "\x" and hexadecimal digits as its bytes.
  return make_driver(
      DbKind::Postgres,
      [&runtime](const ConnectRequest& request, std::optional<Transport> transport) {
        return open_postgres(runtime, request, std::move(transport));
      },
      CopyForms{BinaryText::BackslashHex, true, TruthForm::Words, InstantForm::Utc, EraForm::Suffix, true});
}

}  // namespace qv::driver::postgres
