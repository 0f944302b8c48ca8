// The RabbitMQ kind of message broker: an AMQP 0-9-1 reader of queues, which
// takes one message off a queue or looks at some and puts them back. It
// consumes nothing, declares nothing and publishes nothing.
#pragma once

#include <chrono>
#include <memory>

#include "qv/brokers/connection.h"

namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::brokers::rabbit {

struct RabbitOptions {
  // The keeper task's sleeps; a test drives it with a FakeClock.
  rt::Clock* clock = nullptr;  // none: the system clock
  // How often the keeper services an idle connection: the client library
  // reads heartbeats and sends its own only when it is called.
  std::chrono::seconds keeper_interval{20};
  // The bound on every request after the opening, so that no silent server
  // holds the connection's lock, a close or the program's exit.
  std::chrono::seconds request_timeout{30};
};

// The driver the table installs for BrokerKind::Rabbit. Client calls run on
// the runtime's blocking pool, one at a time per connection, under the
// connection's lock.
std::shared_ptr<const BrokerDriver> make_rabbit_broker_driver(rt::Runtime& runtime, RabbitOptions options = {});

}  // namespace qv::brokers::rabbit
