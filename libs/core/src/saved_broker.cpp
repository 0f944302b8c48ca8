#include "qv/core/saved_broker.h"

namespace qv {

const std::optional<std::string>& given_secret(const BrokerSecrets& given, SecretSlot slot) {
  static const std::optional<std::string> none;
  switch (slot) {
    case SecretSlot::DatabasePassword: return given.password;
    case SecretSlot::RegistryPassword: return given.registry_password;
    default: return none;  // the jump host's slots are never given here
  }
}

SlotSettlement settle_broker_slot(const BrokerConfig& saved, const BrokerSecrets& given, SecretSlot slot) {
  if (!saved.can_read(slot)) return SlotSettlement::Erase;
  return given_secret(given, slot) ? SlotSettlement::Overwrite : SlotSettlement::Keep;
}

}  // namespace qv
