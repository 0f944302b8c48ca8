#include "qv/broker-nats/address.h"

namespace qv::brokers::nats {

std::string nats_url(const Endpoint& endpoint) {
  const std::string& host = endpoint.host;
  const std::string port = std::to_string(endpoint.port);
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return "nats://[" + host + "]:" + port;
  return "nats://" + host + ":" + port;
}

}  // namespace qv::brokers::nats
