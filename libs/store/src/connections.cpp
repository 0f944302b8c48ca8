#include "qv/store/connections.h"

#include "qv/core/connection_check.h"
#include "qv/store/log.h"

namespace qv::store {

namespace {

void warn(std::string_view target, std::string message, std::vector<std::pair<std::string, std::string>> fields = {}) {
  log_event({LogLevel::Warn, std::string(target), std::move(message), std::move(fields)});
}

void warn_row(std::string message, std::vector<std::pair<std::string, std::string>> fields = {}) {
  warn(target::connections, std::move(message), std::move(fields));
}

bool tcp_port(std::int64_t p) { return p >= 0 && p <= 65535; }

#define QV_TRY_COL(var, expr) \
  auto var = (expr);          \
  if (!var) return err(std::move(var.error()))

std::string_view tunnel_auth_name(const TunnelAuth& a) {
  if (std::holds_alternative<TunnelAuth::Agent>(a.value)) return "agent";
  if (std::holds_alternative<TunnelAuth::Password>(a.value)) return "password";
  return "keyFile";
}

}  // namespace

GroupColumns group_columns(const std::optional<TunnelConfig>& tunnel, const std::optional<HostKeyPin>& host_key,
                           const TlsMode& tls) {
  GroupColumns g;
  if (tunnel) {
    g.tunnel_host = tunnel->host;
    g.tunnel_port = tunnel->port;
    g.tunnel_username = tunnel->username;
    g.tunnel_auth = tunnel_auth_name(tunnel->auth);
    if (auto* k = std::get_if<TunnelAuth::KeyFile>(&tunnel->auth.value)) g.tunnel_key_path = k->path;
  }
  if (host_key) g.host_key = host_key->fingerprint + " " + host_key->algorithm;
  if (std::holds_alternative<TlsMode::Encrypt>(tls.value)) g.tls = "encrypt";
  if (auto* v = std::get_if<TlsMode::Verify>(&tls.value)) {
    g.tls = "verify";
    g.tls_ca_file = v->ca_file.value_or("");
  }
  return g;
}

sql::SqlResult<GroupRead<TunnelConfig>> tunnel_of(const sql::Stmt& row) {
  QV_TRY_COL(host, row.text(std::string_view("tunnel_host")));
  if (host->empty()) return GroupRead<TunnelConfig>{};
  QV_TRY_COL(auth, row.text(std::string_view("tunnel_auth")));
  TunnelAuth method;
  if (*auth == "agent") {
    method.value = TunnelAuth::Agent{};
  } else if (*auth == "password") {
    method.value = TunnelAuth::Password{};
  } else if (*auth == "keyFile") {
    QV_TRY_COL(path, row.text(std::string_view("tunnel_key_path")));
    if (path->empty()) {
      warn_row("connection row names a key file tunnel with no key file");
      return GroupRead<TunnelConfig>{true, std::nullopt};
    }
    method.value = TunnelAuth::KeyFile{std::move(*path)};
  } else {
    warn_row("connection row names a tunnel method this build does not have", {{"method", *auth}});
    return GroupRead<TunnelConfig>{true, std::nullopt};
  }
  QV_TRY_COL(port, row.integer(std::string_view("tunnel_port")));
  if (!tcp_port(*port)) {
    warn_row("connection row carries a tunnel port outside the tcp range");
    return GroupRead<TunnelConfig>{true, std::nullopt};
  }
  QV_TRY_COL(user, row.text(std::string_view("tunnel_username")));
  TunnelConfig t;
  t.host = std::move(*host);
  t.port = static_cast<std::uint16_t>(*port);
  t.username = std::move(*user);
  t.auth = std::move(method);
  return GroupRead<TunnelConfig>{false, std::move(t)};
}

sql::SqlResult<GroupRead<HostKeyPin>> host_key_of(const sql::Stmt& row) {
  QV_TRY_COL(text, row.text(std::string_view("host_key")));
  if (text->empty()) return GroupRead<HostKeyPin>{};
  auto space = text->find(' ');
  if (space == std::string::npos) {
    warn_row("connection row carries a host key pin with no algorithm beside it");
    return GroupRead<HostKeyPin>{true, std::nullopt};
  }
  if (space == 0 || space + 1 == text->size()) {
    warn_row("connection row carries a half-empty host key pin");
    return GroupRead<HostKeyPin>{true, std::nullopt};
  }
  return GroupRead<HostKeyPin>{false, HostKeyPin{text->substr(0, space), text->substr(space + 1)}};
}

sql::SqlResult<std::optional<TlsMode>> tls_of(const sql::Stmt& row) {
  QV_TRY_COL(mode, row.text(std::string_view("tls")));
  QV_TRY_COL(ca, row.text(std::string_view("tls_ca_file")));
  TlsMode t;
  if (*mode == "off") {
    t.value = TlsMode::Off{};
  } else if (*mode == "encrypt") {
    t.value = TlsMode::Encrypt{};
  } else if (*mode == "verify") {
    TlsMode::Verify v;
    if (!ca->empty()) v.ca_file = std::move(*ca);
    t.value = std::move(v);
  } else {
    return std::optional<TlsMode>();
  }
  return std::optional<TlsMode>(std::move(t));
}

sql::SqlResult<std::optional<ConnectionConfig>> to_config(const sql::Stmt& row) {
  QV_TRY_COL(id, row.text(std::string_view("id")));
  QV_TRY_COL(kind_text, row.text(std::string_view("kind")));
  QV_TRY_COL(port, row.integer(std::string_view("port")));
  auto kind = db_kind_from_wire_name(*kind_text);
  if (!kind) {
    warn_row("connection row names a driver this build does not have", {{"id", *id}, {"kind", *kind_text}});
    return std::optional<ConnectionConfig>();
  }
  if (!tcp_port(*port)) {
    warn_row("connection row carries a port outside the tcp range", {{"id", *id}, {"port", std::to_string(*port)}});
    return std::optional<ConnectionConfig>();
  }
  QV_TRY_COL(tunnel, tunnel_of(row));
  if (tunnel->passed_over) return std::optional<ConnectionConfig>();
  QV_TRY_COL(pin, host_key_of(row));
  if (pin->passed_over) return std::optional<ConnectionConfig>();
  QV_TRY_COL(tls, tls_of(row));
  if (!*tls) {
    warn_row("connection row names an encryption this build does not have", {{"id", *id}});
    return std::optional<ConnectionConfig>();
  }
  ConnectionConfig c;
  c.id.value = std::move(*id);
  c.kind = *kind;
  c.port = static_cast<std::uint16_t>(*port);
  for (auto [col, field] : {std::pair<const char*, std::string*>{"name", &c.name},
                            {"host", &c.host},
                            {"dbname", &c.database},
                            {"username", &c.username},
                            {"colour", &c.colour},
                            {"project_id", &c.project_id.value}}) {
    QV_TRY_COL(v, row.text(std::string_view(col)));
    *field = std::move(*v);
  }
  QV_TRY_COL(production, row.integer(std::string_view("production")));
  QV_TRY_COL(read_only, row.integer(std::string_view("read_only")));
  QV_TRY_COL(share, row.integer(std::string_view("share_one_connection")));
  QV_TRY_COL(no_history, row.integer(std::string_view("no_history")));
  c.production = *production != 0;
  c.access = *read_only != 0 ? Access::ReadOnly : Access::ReadWrite;
  c.share_one_connection = *share != 0;
  c.no_history = *no_history != 0;
  c.tunnel = std::move(tunnel->value);
  c.host_key = std::move(pin->value);
  c.tls = std::move(**tls);
  return std::optional<ConnectionConfig>(std::move(c));
}

StoreResult<std::vector<ConnectionConfig>> list(Store& store) {
  auto guard = lock_store(store);
  auto st = guard->prepare("SELECT " + std::string(connection_columns) + " FROM connections ORDER BY name, id");
  if (!st) return err(sql_error(std::move(st.error())));
  std::vector<ConnectionConfig> out;
  for (;;) {
    auto step = st->step();
    if (!step) return err(sql_error(std::move(step.error())));
    if (!*step) break;
    auto c = to_config(*st);
    if (!c) return err(sql_error(std::move(c.error())));
    if (*c) out.push_back(std::move(**c));
  }
  return out;
}

StoreResult<std::vector<ConnectionConfig>> list_connections(Store& store) { return list(store); }

StoreResult<ConnectionConfig> load_connection(Store& store, std::string_view id) {
  auto guard = lock_store(store);
  auto st = guard->prepare("SELECT " + std::string(connection_columns) + " FROM connections WHERE id = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, id); !b) return err(sql_error(std::move(b.error())));
  auto step = st->step();
  if (!step) return err(sql_error(std::move(step.error())));
  if (!*step) return err(connection_error("no connection with id " + std::string(id)));
  auto c = to_config(*st);
  if (!c) return err(sql_error(std::move(c.error())));
  if (!*c) return err(connection_error("connection " + std::string(id) + " needs a driver this build does not have"));
  return std::move(**c);
}

StoreResult<void> save_connection_row(Store& store, const ConnectionConfig& c) {
  if (auto fault = check_shape(c)) return err(connection_error(std::string(message(*fault))));

  const GroupColumns g = group_columns(c.tunnel, c.host_key, c.tls);

  auto guard = lock_store(store);
  auto st = guard->prepare(
      "INSERT INTO connections (" + std::string(connection_columns) +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, host = excluded.host, "
      "port = excluded.port, dbname = excluded.dbname, username = excluded.username, "
      "production = excluded.production, colour = excluded.colour, read_only = excluded.read_only, "
      "share_one_connection = excluded.share_one_connection, project_id = excluded.project_id, "
      "no_history = excluded.no_history, tunnel_host = excluded.tunnel_host, "
      "tunnel_port = excluded.tunnel_port, tunnel_username = excluded.tunnel_username, "
      "tunnel_auth = excluded.tunnel_auth, tunnel_key_path = excluded.tunnel_key_path, "
      "host_key = excluded.host_key, tls = excluded.tls, tls_ca_file = excluded.tls_ca_file");
  if (!st) return err(sql_error(std::move(st.error())));
  sql::SqlResult<void> b;
  auto text = [&](int i, std::string_view v) {
    if (b) b = st->bind(i, v);
  };
  auto num = [&](int i, std::int64_t v) {
    if (b) b = st->bind(i, v);
  };
  text(1, c.id.value);
  text(2, c.name);
  text(3, wire_name(c.kind));
  text(4, c.host);
  num(5, c.port);
  text(6, c.database);
  text(7, c.username);
  num(8, c.production ? 1 : 0);
  text(9, c.colour);
  num(10, c.access == Access::ReadOnly ? 1 : 0);
  num(11, c.share_one_connection ? 1 : 0);
  text(12, c.project_id.value);
  num(13, c.no_history ? 1 : 0);
  text(14, g.tunnel_host);
  num(15, g.tunnel_port);
  text(16, g.tunnel_username);
  text(17, g.tunnel_auth);
  text(18, g.tunnel_key_path);
  text(19, g.host_key);
  text(20, g.tls);
  text(21, g.tls_ca_file);
  if (!b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

StoreResult<void> delete_connection_row(Store& store, std::string_view id) {
  auto guard = lock_store(store);
  auto st = guard->prepare("DELETE FROM connections WHERE id = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, id); !b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

}  // namespace qv::store
