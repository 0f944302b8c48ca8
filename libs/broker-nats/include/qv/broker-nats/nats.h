// The NATS broker back end: core NATS subscriptions and JetStream streams
// behind the broker interface, over the cnats client (whose headers stay in
// this library's sources).
#pragma once

#include <memory>

#include "qv/brokers/connection.h"
#include "qv/runtime/runtime.h"

namespace qv::brokers::nats {

// The driver of BrokerKind Nats. Its blocking client calls run on the
// runtime's blocking pool; each feed reads on a thread of its own.
std::shared_ptr<const BrokerDriver> make_nats_broker_driver(rt::Runtime& rt);

}  // namespace qv::brokers::nats
