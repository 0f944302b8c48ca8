#include "qv/core/broker.h"

namespace qv {

bool BrokerConfig::can_read(SecretSlot slot) const {
  switch (slot) {
    case SecretSlot::DatabasePassword: return !username.empty();
    case SecretSlot::RegistryPassword: return registry && !registry->username.empty();
    case SecretSlot::KeyPassphrase:
    case SecretSlot::JumpPassword: return false;
  }
  return false;
}

BrokerConfig into_config(BrokerDraft d, const std::optional<BrokerConfig>& stored) {
  BrokerConfig b;
  b.id = d.id ? std::move(*d.id) : ConnectionId{new_uuid_string()};
  b.name = std::move(d.name);
  b.kind = d.kind;
  b.endpoints = std::move(d.endpoints);
  b.virtual_host = std::move(d.virtual_host);
  b.username = std::move(d.username);
  b.production = d.production;
  b.project_id = std::move(d.project_id);
  b.registry = std::move(d.registry);
  b.tls = std::move(d.tls);
  if (stored) {
    b.tunnel = stored->tunnel;
    b.host_key = stored->host_key;
  }
  return b;
}

StoredBroker broker_for_listing(BrokerConfig c) {
  StoredBroker s;
  s.id = std::move(c.id);
  s.name = std::move(c.name);
  s.kind = c.kind;
  s.endpoints = std::move(c.endpoints);
  s.virtual_host = std::move(c.virtual_host);
  s.username = std::move(c.username);
  s.production = c.production;
  s.project_id = std::move(c.project_id);
  s.registry = std::move(c.registry);
  s.tls = std::move(c.tls);
  return s;
}

}  // namespace qv
