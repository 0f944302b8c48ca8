// Every sentence the broker interface, the registry and the schema-registry
// client say to a person, in one place.
#pragma once

#include <string>
#include <string_view>

#include "qv/core/broker.h"

namespace qv::brokers {

inline constexpr std::string_view kClosedText = "this broker connection is closed";
inline constexpr std::string_view kNotOpenText = "this broker connection is not open";
inline constexpr std::string_view kRegistryPoisonedText = "broker registry poisoned";
inline constexpr std::string_view kNoRegistryClientText = "no http client could be built for a schema registry";

// The refusal of a kind this build has no back end for: "this build has no
// client for {kind} brokers".
inline constexpr std::string_view kNoClientFor = "this build has no client for ";
inline constexpr std::string_view kBrokersTail = " brokers";
std::string no_back_end_text(BrokerKind kind);

}  // namespace qv::brokers
