// The names of a feed's JetStream consumers: "quorvantel-<id>" first, then
// "quorvantel-<id>_<n>" each time the feed had to make it again.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/ids.h"

namespace qv::brokers::nats {

std::string consumer_name(const SubscriptionId& id);
std::string remade_consumer_name(std::string_view base, unsigned generation);
// Whether `name` is one of the remade consumers of `base` ("base_" and
// more): neither base itself nor a name that goes on with another character.
bool is_remade_consumer_of(std::string_view name, std::string_view base);

}  // namespace qv::brokers::nats
