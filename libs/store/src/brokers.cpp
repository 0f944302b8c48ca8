#include "qv/store/brokers.h"

#include "qv/store/log.h"

namespace qv::store {

namespace {

void warn_broker(std::string message, std::vector<std::pair<std::string, std::string>> fields) {
  log_event({LogLevel::Warn, std::string(target::brokers), std::move(message), std::move(fields)});
}

#define QV_TRY_COL(var, expr)                 \
  auto var = (expr);                          \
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

StoreResult<BrokerConfig> load_broker(Store& store, std::string_view id) {
  auto guard = lock_store(store);
  auto lists = load_broker_endpoints(*guard);
  if (!lists) return err(sql_error(std::move(lists.error())));
  auto st = guard->prepare("SELECT " + std::string(broker_columns) + " FROM brokers WHERE id = ?1");
  if (!st) return err(sql_error(std::move(st.error())));
  if (auto b = st->bind(1, id); !b) return err(sql_error(std::move(b.error())));
  auto step = st->step();
  if (!step) return err(sql_error(std::move(step.error())));
  if (!*step) return err(internal_error("no broker with id " + std::string(id)));
  auto b = brokers::to_config(*st, *lists);
  if (!b) return err(sql_error(std::move(b.error())));
  if (!*b) return err(internal_error("broker " + std::string(id) + " needs a client this build does not have"));
  return std::move(**b);
}

}  // namespace qv::store
