// The connection state and its transport: a TCP socket, with an OpenSSL
// engine driven through memory BIOs when encrypted. Every received byte is
// put into the connection (the receive buffer, the BIO or the payload buffer)
// before the await that read it completes, so an abandoned coroutine loses
// nothing the connection has taken off the socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "qv/runtime/clock.h"
#include "qv/tds/client.h"
#include "qv/tds/decode.h"
#include "qv/tds/packet.h"
#include "tls_config.h"

namespace qv::tds {

struct Connection {
  explicit Connection(boost::asio::ip::tcp::socket s) : sock(std::move(s)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The socket, its descriptor taken back from where a stream read it in
  // place (see `park`) first. Every wait and write goes through it.
  boost::asio::ip::tcp::socket& socket();
  // Takes the descriptor out of the reactor's watch while a stream reads
  // bytes already waiting: watched, every segment the peer sends wakes the
  // runtime thread that sits in epoll_wait for nothing (no wait is queued),
  // and that thread, scheduled beside the reader and the peer, pushes one of
  // them off its core. False (nothing changed) when the socket cannot be
  // let go; the descriptor comes back before the next wait or write.
  bool park();
  // Reads what the socket already holds without waiting: the count, 0 at the
  // end of the stream, would_block when nothing is there.
  std::size_t read_waiting(std::uint8_t* p, std::size_t n, boost::system::error_code& ec);

  boost::asio::ip::tcp::socket sock;
  int parked = -1;  // the descriptor while parked, else -1
  boost::asio::ip::tcp parked_protocol = boost::asio::ip::tcp::v4();
  std::optional<detail::TlsClientSetup> tls;
  PacketDecoder rx;                  // plaintext bytes, cut into packets
  TokenDecoder dec;                  // payloads of the current answer
  std::vector<std::uint8_t> hs_raw;  // raw bytes during a PRELOGIN-wrapped handshake
  std::size_t hs_remaining = 0;
  std::uint8_t counter = 0;
  bool write_in_progress = false;
  bool eof = false;
  std::uint32_t reads_in_place = 0;  // reads in a row that found bytes waiting
  std::shared_ptr<bool> out_of_sync = std::make_shared<bool>(false);
  std::optional<Duration> command_timeout;
  qv::rt::Clock* clock = nullptr;

  std::uint32_t packet_size() const { return dec.packet_size().value_or(4096); }
};

}  // namespace qv::tds
