// The loopback TLS forwarder of an encrypted Oracle connection. The Oracle
// client dials a plain address, so an encrypted connection is carried by a
// forwarder on a thread of its own ("oracle-tls"): it first probes the
// server (address, TCP, a TLS handshake), then listens on 127.0.0.1 for the
// client's one connection, renegotiates TLS when the server's resend packet
// asks for it during the connect handshake, and then only copies bytes.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/tunnel/tls.h"

namespace qv::driver::oracle {

// The latest TLS failure the forwarder met after it answered; the connect
// reports it in place of the client's own error.
class TlsFailureSlot {
 public:
  void record(AppError e) {
    std::lock_guard l(m_);
    failure_ = std::move(e);
  }
  std::optional<AppError> read() const {
    std::lock_guard l(m_);
    return failure_;
  }

 private:
  mutable std::mutex m_;
  std::optional<AppError> failure_;
};

struct ForwarderEndpoint {
  std::string host;  // "127.0.0.1"
  std::uint16_t port = 0;
  std::shared_ptr<TlsFailureSlot> slot;
};

// How long an answered forwarder waits for the client's connection.
inline constexpr std::chrono::seconds kAcceptWindow{30};

// Starts the forwarder and waits, within `limit`, for its probe to answer.
boost::asio::awaitable<Result<ForwarderEndpoint, AppError>> start_tls_forwarder(
    std::string host, std::uint16_t port, std::shared_ptr<const tls::TlsClientConfig> config,
    std::chrono::milliseconds limit);

}  // namespace qv::driver::oracle
