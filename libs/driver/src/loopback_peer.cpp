#include "qv/driver/loopback_peer.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qv::driver {

namespace {

// One line of /proc/net/tcp*: whether its local port is `local` and its remote port `remote`, and its uid.
std::optional<unsigned> uid_of_socket(const std::string& table, std::uint16_t local, std::uint16_t remote) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local_addr, remote_addr, state, queues, timer, retransmits;
    unsigned uid = 0;
    if (!(fields >> slot >> local_addr >> remote_addr >> state >> queues >> timer >> retransmits >> uid)) continue;
    auto port_of = [](const std::string& addr) -> long {
      auto colon = addr.rfind(':');
      if (colon == std::string::npos) return -1;
      return std::strtol(addr.c_str() + colon + 1, nullptr, 16);
    };
    if (port_of(local_addr) == local && port_of(remote_addr) == remote) return uid;
  }
  return std::nullopt;
}

}  // namespace

bool peer_is_own_user(std::uint16_t peer_port, std::uint16_t local_port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (auto uid = uid_of_socket(table, peer_port, local_port)) return *uid == ::getuid();
  return false;
}

}  // namespace qv::driver
