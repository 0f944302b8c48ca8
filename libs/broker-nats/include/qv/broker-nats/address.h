// How a stored endpoint becomes a server URL for the client.
#pragma once

#include <string>

#include "qv/core/broker.h"

namespace qv::brokers::nats {

// "nats://host:port"; a bare IPv6 literal (a colon, no bracket first) is
// bracketed. TLS is never asked for through the address: the options do it.
std::string nats_url(const Endpoint& endpoint);

}  // namespace qv::brokers::nats
