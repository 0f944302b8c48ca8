#include "qv/broker-nats/consumer_name.h"

namespace qv::brokers::nats {

std::string consumer_name(const SubscriptionId& id) { return "quorvantel-" + id.value; }

std::string remade_consumer_name(std::string_view base, unsigned generation) {
  return std::string(base) + "_" + std::to_string(generation);
}

bool is_remade_consumer_of(std::string_view name, std::string_view base) {
  return name.size() > base.size() + 1 && name.starts_with(base) && name[base.size()] == '_';
}

}  // namespace qv::brokers::nats
