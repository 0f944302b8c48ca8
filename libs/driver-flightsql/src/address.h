// How a saved host becomes an address: its scheme prefix, the channel's
// security, the URI text people see in messages, the target gRPC dials and
// the name a certificate is checked against. Pure, so it is tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client.h"
#include "qv/core/error.h"
#include "qv/core/result.h"

namespace qv::driver::flightsql {

struct AddressPlan {
  std::string uri;          // "http://flightsrv:443", brackets kept
  std::string bare_host;    // the host without its scheme prefix
  std::string server_name;  // the bare host without brackets
  std::string target;       // what gRPC dials
  Security security = Security::Plain;
};

// `encrypts`: the connection's own TLS mode is not off.
Result<AddressPlan, AppError> plan_address(std::string_view host, std::uint16_t port, bool encrypts);

// Whether a host is this machine (a password may travel in the clear only there).
bool is_loopback(std::string_view server_name);

// The Basic authorization of the Handshake.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace qv::driver::flightsql
