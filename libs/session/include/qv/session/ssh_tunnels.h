// The session engine's jump hosts on the SSH tunnel library: the opener that
// start-up installs in RegistryOptions::tunnels.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "qv/session/session.h"

namespace qv::rt {
class Clock;
}
namespace qv::tunnel {
class KnownHosts;
}

namespace qv::session {

struct SshTunnelOptions {
  // Connection, key exchange and login of one jump host together.
  std::chrono::milliseconds deadline{10000};
  // Where unpinned host keys are looked up; null: the user's known_hosts.
  std::shared_ptr<const tunnel::KnownHosts> known_hosts;
  // The agent's socket; none: $SSH_AUTH_SOCK.
  std::optional<std::string> agent_socket;
  // Times each open tunnel's keepalives; null: the system clock. It must
  // outlive every tunnel opened.
  rt::Clock* clock = nullptr;
};

// Opens jump hosts with libs/tunnel. Every blocking step (connecting,
// logging in, opening a forwarded channel, saying goodbye) runs on the
// runtime's blocking pool.
std::shared_ptr<TunnelOpener> make_ssh_tunnel_opener(rt::Runtime& runtime, SshTunnelOptions options = {});

}  // namespace qv::session
