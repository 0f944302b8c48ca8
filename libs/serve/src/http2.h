// HTTP/2 on one sharing connection, through libnghttp2: frames in, requests
// to the router, answers out. A connection with no open stream for the idle
// limit is closed with GOAWAY, and a stopping listener ends it the same way
// once the streams in flight are answered.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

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
  void close_transport();

 private:
  Connection& conn_;
  std::shared_ptr<Http2State> state_;
};

}  // namespace qv::serve
