#include "qv/store/brokers.h"

#include "qv/store/log.h"

namespace qv::store {

namespace {

void warn_broker(std::string message, std::vector<std::pair<std::string, std::string>> fields) {
  log_event({LogLevel::Warn, std::string(target::brokers), std::move(message), std::move(fields)});
}

#define QV_TRY_COL(var, expr) \
  auto var = (expr);          \
  if (!var) return err(std::move(var.error()))

}  // namespace

sql::SqlResult<EndpointLists> load_broker_endpoints(sql::Db& db) {
  auto st = db.prepare("SELECT broker_id, host, port FROM broker_endpoints ORDER BY broker_id, ordinal");
  if (!st) return err(std::move(st.error()));
  EndpointLists lists;
  for (;;) {
    QV_TRY_COL(step, st->step());
    if (!*step) break;
    QV_TRY_COL(id, st->text(0));
    QV_TRY_COL(host, st->text(1));
    QV_TRY_COL(port, st->integer(2));
    auto [it, fresh] = lists.try_emplace(*id, std::vector<Endpoint>{});
    if (*port < 0 || *port > 65535) {
      warn_broker("broker row carries an address outside the tcp port range", {{"id", *id}});
      it->second.reset();
      continue;
    }
    if (it->second) it->second->push_back(Endpoint{std::move(*host), static_cast<std::uint16_t>(*port)});
  }
  return lists;
}

sql::SqlResult<std::optional<RegistryConfig>> registry_of(const sql::Stmt& row) {
  QV_TRY_COL(url, row.text(std::string_view("registry_url")));
  if (url->empty()) return std::optional<RegistryConfig>();
  QV_TRY_COL(user, row.text(std::string_view("registry_username")));
  return std::optional<RegistryConfig>(RegistryConfig{std::move(*url), std::move(*user)});
}

namespace brokers {

sql::SqlResult<std::optional<BrokerConfig>> to_config(const sql::Stmt& row, const EndpointLists& lists) {
  QV_TRY_COL(id, row.text(std::string_view("id")));
  QV_TRY_COL(kind_text, row.text(std::string_view("kind")));
  BrokerKind kind;
  if (*kind_text == "kafka") kind = BrokerKind::Kafka;
  else if (*kind_text == "rabbit") kind = BrokerKind::Rabbit;
  else if (*kind_text == "nats") kind = BrokerKind::Nats;
  else {
    warn_broker("broker row names a client this build does not have", {{"id", *id}, {"kind", *kind_text}});
    return std::optional<BrokerConfig>();
  }
  auto found = lists.find(*id);
  if (found == lists.end() || !found->second || found->second->empty()) {
    warn_broker("broker row has no address this build can reach it by", {{"id", *id}});
    return std::optional<BrokerConfig>();
  }
  QV_TRY_COL(tunnel, tunnel_of(row));
  if (tunnel->passed_over) return std::optional<BrokerConfig>();
  QV_TRY_COL(pin, host_key_of(row));
  if (pin->passed_over) return std::optional<BrokerConfig>();
  QV_TRY_COL(registry, registry_of(row));
  QV_TRY_COL(tls, tls_of(row));
  if (!*tls) {
    warn_broker("broker row names an encryption this build does not have", {{"id", *id}});
    return std::optional<BrokerConfig>();
  }
  BrokerConfig b;
  b.id.value = std::move(*id);
  b.kind = kind;
  b.endpoints = *found->second;
  QV_TRY_COL(name, row.text(std::string_view("name")));
  QV_TRY_COL(vhost, row.text(std::string_view("virtual_host")));
  QV_TRY_COL(user, row.text(std::string_view("username")));
  QV_TRY_COL(production, row.integer(std::string_view("production")));
  QV_TRY_COL(project, row.text(std::string_view("project_id")));
  b.name = std::move(*name);
  b.virtual_host = std::move(*vhost);
  b.username = std::move(*user);
  b.production = *production != 0;
  b.project_id.value = std::move(*project);
  b.registry = std::move(*registry);
  b.tunnel = std::move(tunnel->value);
  b.host_key = std::move(pin->value);
  b.tls = std::move(**tls);
  return std::optional<BrokerConfig>(std::move(b));
}

}  // namespace brokers

StoreResult<std::vector<BrokerConfig>> load_brokers(Store& store) {
  auto guard = lock_store(store);
  auto lists = load_broker_endpoints(*guard);
  if (!lists) return err(sql_error(std::move(lists.error())));
  auto st = guard->prepare("SELECT " + std::string(broker_columns) + " FROM brokers ORDER BY name, id");
  if (!st) return err(sql_error(std::move(st.error())));
  std::vector<BrokerConfig> out;
  for (;;) {
    auto step = st->step();
    if (!step) return err(sql_error(std::move(step.error())));
    if (!*step) break;
    auto b = brokers::to_config(*st, *lists);
    if (!b) return err(sql_error(std::move(b.error())));
    if (*b) out.push_back(std::move(**b));
  }
  return out;
}

StoreResult<BrokerRow> read_broker_row(Store& store, std::string_view id) {
  auto guard = lock_store(store);
  auto lists = load_broker_endpoints(*guard);
  if (!lists) return err(sql_error(std::move(lists.error())));
  auto st = guard->prepare("SELECT " + std::string(broker_columns) + " FROM brokers WHERE id = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, id); !b) return err(sql_error(std::move(b.error())));
  auto step = st->step();
  if (!step) return err(sql_error(std::move(step.error())));
  if (!*step) return BrokerRow{BrokerRow::State::Missing, std::nullopt};
  auto b = brokers::to_config(*st, *lists);
  if (!b) return err(sql_error(std::move(b.error())));
  if (!*b) return BrokerRow{BrokerRow::State::Unrepresentable, std::nullopt};
  return BrokerRow{BrokerRow::State::Found, std::move(**b)};
}

StoreResult<BrokerConfig> load_broker(Store& store, std::string_view id) {
  auto row = read_broker_row(store, id);
  if (!row) return err(std::move(row.error()));
  switch (row->state) {
    case BrokerRow::State::Missing: return err(internal_error("no broker with id " + std::string(id)));
    case BrokerRow::State::Unrepresentable:
      return err(internal_error("broker " + std::string(id) + " needs a client this build does not have"));
    case BrokerRow::State::Found: break;
  }
  return std::move(*row->config);
}

namespace {

std::string_view kind_name(BrokerKind k) {
  switch (k) {
    case BrokerKind::Kafka: return "kafka";
    case BrokerKind::Rabbit: return "rabbit";
    case BrokerKind::Nats: return "nats";
  }
  return "kafka";
}

sql::SqlResult<void> write_broker(sql::Db& db, const BrokerConfig& c) {
  const GroupColumns g = group_columns(c.tunnel, c.host_key, c.tls);
  auto st = db.prepare(
      "INSERT INTO brokers (" + std::string(broker_columns) +
      ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, "
      "virtual_host = excluded.virtual_host, username = excluded.username, production = excluded.production, "
      "project_id = excluded.project_id, tunnel_host = excluded.tunnel_host, tunnel_port = excluded.tunnel_port, "
      "tunnel_username = excluded.tunnel_username, tunnel_auth = excluded.tunnel_auth, "
      "tunnel_key_path = excluded.tunnel_key_path, host_key = excluded.host_key, "
      "registry_url = excluded.registry_url, registry_username = excluded.registry_username, tls = excluded.tls, "
      "tls_ca_file = excluded.tls_ca_file");
  if (!st) return err(std::move(st.error()));
  sql::SqlResult<void> b;
  auto text = [&](int i, std::string_view v) {
    if (b) b = st->bind(i, v);
  };
  auto num = [&](int i, std::int64_t v) {
    if (b) b = st->bind(i, v);
  };
  text(1, c.id.value);
  text(2, c.name);
  text(3, kind_name(c.kind));
  text(4, c.virtual_host);
  text(5, c.username);
  num(6, c.production ? 1 : 0);
  text(7, c.project_id.value);
  text(8, g.tunnel_host);
  num(9, g.tunnel_port);
  text(10, g.tunnel_username);
  text(11, g.tunnel_auth);
  text(12, g.tunnel_key_path);
  text(13, g.host_key);
  // Empty text, never NULL, for no registry.
  const std::string none;
  text(14, c.registry ? c.registry->url : none);
  text(15, c.registry ? c.registry->username : none);
  text(16, g.tls);
  text(17, g.tls_ca_file);
  if (!b) return b;
  if (auto r = st->run(); !r) return r;

  auto gone = db.prepare("DELETE FROM broker_endpoints WHERE broker_id = ?1");
  if (!gone) return err(std::move(gone.error()));
  if (auto r = gone->bind(1, c.id.value); !r) return r;
  if (auto r = gone->run(); !r) return r;

  auto add = db.prepare("INSERT INTO broker_endpoints (broker_id, ordinal, host, port) VALUES (?1, ?2, ?3, ?4)");
  if (!add) return err(std::move(add.error()));
  for (std::size_t i = 0; i < c.endpoints.size(); ++i) {
    sql::SqlResult<void> r = add->reset();
    if (r) r = add->bind(1, c.id.value);
    if (r) r = add->bind(2, static_cast<std::int64_t>(i));
    if (r) r = add->bind(3, c.endpoints[i].host);
    if (r) r = add->bind(4, static_cast<std::int64_t>(c.endpoints[i].port));
    if (r) r = add->run();
    if (!r) return r;
  }
  return db.exec("COMMIT");
}

}  // namespace

StoreResult<void> save_broker_row(Store& store, const BrokerConfig& config) {
  auto guard = lock_store(store);
  sql::Db& db = *guard;
  if (auto b = db.exec("BEGIN DEFERRED"); !b) return err(sql_error(std::move(b.error())));
  auto written = write_broker(db, config);
  if (!written) {
    if (!db.autocommit()) (void)db.exec("ROLLBACK");
    return err(sql_error(std::move(written.error())));
  }
  return {};
}

StoreResult<void> delete_broker_row(Store& store, std::string_view id) {
  auto guard = lock_store(store);
  auto st = guard->prepare("DELETE FROM brokers WHERE id = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, id); !b) return err(sql_error(std::move(b.error())));
  if (auto r = st->run(); !r) return err(sql_error(std::move(r.error())));
  return {};
}

}  // namespace qv::store
