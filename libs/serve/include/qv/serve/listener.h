// The sharing listener: TLS with this machine's own certificate, then
// HTTP/1.1 (Beast) or HTTP/2 (nghttp2) by the client's first bytes, at most
// 64 connections, each request handed to the router. Beast and nghttp2 stay
// in the .cpp files.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/serve/identity.h"
#include "qv/serve/routes.h"

namespace qv::rt {
class Runtime;
class Clock;
}  // namespace qv::rt

namespace qv::serve {

inline constexpr std::size_t kConnectionSlots = 64;
// Connections one peer address may hold at once. This program's own client
// opens one connection for each request it has in flight, as many as its
// sixteen blocking workers, and a browser opens six to one host, so a
// device is never short; a stranger who holds all an address may leaves
// three quarters of the slots to everybody else. A newcomer from an address
// that holds its share takes the slot of that address's own oldest
// connection no token opened, so that behind a NAT a stranger's connections
// do not keep a device's out. When all 64 are taken, a
// newcomer takes the slot of a connection that no token has opened from an
// address holding more than the newcomer's does, so strangers with many
// addresses crowd each other out rather than the owner's devices. An
// address a device's token has come from keeps its new connections too, and
// its newcomer may take any stranger's slot (see ListenerCore::greeted). This
// machine's own addresses (loopback) are nobody's stranger and have no share.
// A slot is taken from the connection that has come least far first: one
// that has not finished its TLS handshake before one that has, so strangers
// who only open connections churn through each other's slots; and none is
// taken from a connection answering the code on offer (kOfferSlots) but
// for a device's newcomer.
inline constexpr std::size_t kPeerSlots = 16;
// Connections at once whose pairing, sent while a code is on offer, keeps
// its slot from strangers' newcomers until it is answered: as many as one
// offer can answer, its wrong codes and the right one. More than that are
// no better placed than any stranger's; a stranger who holds them must
// send a code (and spend the offer's attempts) or let the body limit pass.
inline constexpr std::size_t kOfferSlots = kCodeAttempts + 1;
// Bytes that the HTTP/2 streams of one connection may hold before a token
// has opened them: their header lists and, on the pairing row, their
// bodies. Four header lists at the most a stream may send, or a dozen
// pairing requests at once; a stream that would hold more is refused with
// REFUSED_STREAM, which a client may retry. Across the listener they hold
// at most kConnectionSlots times this, and one address kPeerSlots times it.
inline constexpr std::size_t kUnprovenBytesPerConnection = 65'536;
inline constexpr std::size_t kUnprovenBytesPerListener = kConnectionSlots * kUnprovenBytesPerConnection;
// Bytes of question bodies still coming that the HTTP/2 streams of one
// connection a device's token opened may hold: sixteen questions of the
// largest size, as many as a device has in hand (AnswerBudget). Without it
// a device's 200 streams, each sending most of a question and never ending
// it, would hold fifty megabytes a connection. A stream that would hold
// more is refused with REFUSED_STREAM.
inline constexpr std::size_t kProvenBodyBytesPerConnection = 16 * kAskBodyLimit;

struct ListenerLimits {
  std::chrono::milliseconds handshake{10'000};
  std::chrono::milliseconds head{10'000};
  std::chrono::milliseconds body{10'000};
  std::chrono::milliseconds http2_idle{60'000};
  std::chrono::milliseconds stop_wait{2'000};
  // An answer of which the client takes no byte for this long ends its
  // connection: a client that never reads would otherwise hold a slot.
  std::chrono::milliseconds stall{10'000};
  // Memory handed back to the system after strangers' HTTP/2 connections
  // that held bytes: at most once in this long, however many of them end,
  // so that one looping such connections cannot keep a pool thread
  // trimming. A trim asked for sooner is done when the time has passed.
  std::chrono::milliseconds give_back_every{5'000};
  // The clock every limit above runs on; the system's when null.
  rt::Clock* clock = nullptr;
};

struct ListenerCore;

// A running listener. Stopping it closes the socket and ends every open
// connection once the request it is answering has been answered.
class RunningListener {
 public:
  explicit RunningListener(std::shared_ptr<ListenerCore> core) : core_(std::move(core)) {}
  std::uint16_t port() const;
  // Waits at most the stop wait for the accept loop to end.
  boost::asio::awaitable<void> stop();
  // The same without waiting, for an owner going away.
  void close();
  // Connections being served (for tests).
  std::size_t connections() const;
  // Bytes held now by streams that no token has opened (for tests).
  std::size_t unproven_bytes() const;
  // Times the listener has had the allocator hand memory back (for tests).
  std::size_t memory_given_back() const;

 private:
  std::shared_ptr<ListenerCore> core_;
};

// Binds 0.0.0.0:port and starts accepting. Fails with the command's words.
Result<std::shared_ptr<RunningListener>, AppError> start_listener(rt::Runtime& runtime, const SharingIdentity& identity,
                                                                  RouteState routes, std::uint16_t port,
                                                                  ListenerLimits limits = {},
                                                                  std::string bind_address = "0.0.0.0");

}  // namespace qv::serve
