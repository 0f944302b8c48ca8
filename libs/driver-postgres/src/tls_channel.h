// TLS through a jump host. libpq negotiates TLS only on a TCP socket it
// dials itself, and a forwarded channel would reach it as a Unix socket,
// where it never asks. Ending the TLS in the program instead would cut the
// channel binding a SCRAM login makes to the server's certificate, which
// libpq then rightly refuses. So libpq is handed a port on 127.0.0.1 for its
// one connection, whose bytes are copied as they are to and from the
// channel: the TLS request, the handshake against the configured host, the
// login and all that follows are libpq's own, exactly as on the direct road.
//
// The cancel request, which libpq 15 sends only in the clear and then waits
// on without a bound, is written here on a stream of its own: inside TLS of
// the program's own trust, or in the clear. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "qv/core/result.h"
#include "qv/driver/driver.h"
#include "qv/tunnel/tls.h"

namespace qv::rt {
class Runtime;
}

namespace qv::driver::postgres {

// What the program's own TLS on a stream needs: the connection's trust and
// the name its certificate must carry.
struct ChannelTls {
  std::shared_ptr<const tls::TlsClientConfig> config;
  tls::ServerName name;
};

// A port on 127.0.0.1 that takes one connection of this user before the
// deadline and copies its bytes to and from a forwarded channel. Dropped
// before anyone came, it stops listening; once taken, the copying lives
// until either side ends.
class LoopbackSide {
 public:
  struct Gate;
  explicit LoopbackSide(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~LoopbackSide();
  LoopbackSide(const LoopbackSide&) = delete;
  LoopbackSide& operator=(const LoopbackSide&) = delete;
  std::uint16_t port() const;

 private:
  std::shared_ptr<Gate> gate_;
};

// Offers `channel` on a loopback port; the text of a failure otherwise.
Result<std::unique_ptr<LoopbackSide>, std::string> offer_on_loopback(rt::Runtime& rt, OwnedFd channel,
                                                                     std::chrono::steady_clock::time_point deadline);

// How a cancel request fared on its side channel.
struct CancelSent {
  // Whether the request's bytes went out before anything failed: a failure
  // after that leaves it unknown whether the server got them.
  bool written = false;
  // None: the server closed the channel once it had read the request.
  std::optional<std::string> failure;
};

// Writes `message` on `stream` in the clear, shuts the sending side and waits
// for the server to close, as it does once it has acted on a cancel request:
// a cancel that lands late must not meet the next statement. `written` is
// raised once the request is out; the caller bounds the wait until then,
// and after it only the channel's own end (the server's close, or a broken
// link) ends it.
boost::asio::awaitable<CancelSent> send_in_clear(OwnedFd stream, std::string message,
                                                 std::shared_ptr<std::atomic<bool>> written);

// Writes `message` on `stream` (a forwarded channel or a TCP socket) inside
// TLS: the protocol's request for it, the handshake with `tls`, the message,
// then the stream shut down once the server closed its side.
boost::asio::awaitable<CancelSent> send_in_tls(OwnedFd stream, const ChannelTls& tls, std::string message,
                                               std::shared_ptr<std::atomic<bool>> written);

}  // namespace qv::driver::postgres
