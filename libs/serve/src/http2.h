// HTTP/2 on one sharing connection, through libnghttp2: frames in, requests
// to the router, answers out. A device's connection with no open stream for
// the idle limit is closed with GOAWAY; one that no token has opened is
// closed at the idle limit whatever streams it keeps opening. A stopping
// listener ends a connection the same way once the streams in flight are
// answered.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "qv/serve/listener.h"
#include "qv/serve/routes.h"

namespace qv::serve {

struct Connection;
struct Http2State;

std::string http_date();

class Http2Session {
 public:
  explicit Http2Session(Connection& conn);
  ~Http2Session();
  // Serves until the connection ends; `start` holds the bytes read so far.
  boost::asio::awaitable<void> serve(std::string start);
  // Ends the connection with GOAWAY once the streams in flight are answered.
  void go_away();

  // Provided by the connection (listener.cpp).
  boost::asio::awaitable<std::size_t> read_some(char* data, std::size_t size);
  boost::asio::awaitable<bool> write_all(const std::string& bytes);
  boost::asio::any_io_executor executor() const;
  const RouteState& routes() const;
  const ListenerLimits& limits() const;
  rt::Clock& clock() const;
  const std::string& peer() const;
  // Whether a token a paired device holds has been seen on the connection,
  // and no device forgotten since (GuardedDoorway::forgotten).
  bool proven() const;
  std::uint64_t forgotten_now() const;
  // `in`: forgotten_now() as it was before the token was checked; `device`:
  // whose token it was.
  void mark_proven(std::uint64_t in, const DeviceId& device);
  // What streams no token has opened hold, counted across the listener.
  void unproven_held(std::size_t bytes);
  void unproven_dropped(std::size_t bytes);
  void close_transport();
  // Sends nothing more and closes the connection at the stall limit, unless
  // the client closes its side first (the reader then sees the end).
  void end_sending();
  // Whether a stream answering the code on offer is open (the slot rule).
  void answering_offer(bool answering);

 private:
  Connection& conn_;
  std::shared_ptr<Http2State> state_;
};

}  // namespace qv::serve
