// The Kafka kind of message broker: a plain reader of a cluster that
// authenticates nobody, with optional TLS. It joins no consumer group,
// commits no offset and produces nothing.
#pragma once

#include <memory>

#include "qv/brokers/connection.h"

namespace qv::rt {
class Runtime;
}

namespace qv::broker_kafka {

// The driver the table installs for BrokerKind::Kafka; its blocking client
// calls run on the runtime's blocking pool, each feed's loop on a thread of
// its own.
std::shared_ptr<const brokers::BrokerDriver> make_kafka_driver(rt::Runtime& runtime);

}  // namespace qv::broker_kafka
