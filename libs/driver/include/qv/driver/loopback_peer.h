// Who is on the other end of a loopback TCP connection. A client library
// that dials only an address is handed a port on 127.0.0.1 for the one
// connection it makes; any other local user could dial it too, so the
// forwarder takes only a socket of this process's user.
#pragma once

#include <cstdint>

namespace qv::driver {

// Whether the loopback peer at `peer_port`, connected to `local_port`,
// belongs to this process's user, looked up in the kernel's TCP tables.
bool peer_is_own_user(std::uint16_t peer_port, std::uint16_t local_port);

}  // namespace qv::driver
