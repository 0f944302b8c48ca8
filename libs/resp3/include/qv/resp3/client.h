// A Redis client over version 3 of the protocol, on Asio, in the clear or
// over TLS.
//
// A Connection is a handle; copies share the one socket, and commands sent
// through any of them at once are pipelined and answered in order. Each
// command waits at most the response time-out for its reply. A command whose
// timer fired keeps its place in the queue: its reply, when it comes, is read
// and dropped, so a late reply never answers a later command. A push frame
// answers no command, except the replies of the subscribe family, which the
// server sends as pushes. The socket closes when the last handle goes.
//
// Nothing here logs; the password goes only into the handshake.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/core/result.h"
#include "qv/resp3/value.h"
#include "qv/resp3/writer.h"
#include "qv/secrets/secret_text.h"
#include "qv/tunnel/tls.h"

namespace qv::resp3 {

enum class ErrorKind : std::uint8_t {
  Io,              // the socket could not be reached, or was lost
  ConnectTimeout,  // the connect and handshake outlasted their deadline
  Timeout,         // a reply outlasted the response time-out
  Server,          // the server answered with an error reply
  Protocol,        // the bytes were not a reply
  Tls,             // the TLS handshake failed
  Closed,          // the connection had been closed
};

struct ClientError {
  ErrorKind kind = ErrorKind::Io;
  std::string text;  // the display text: a server error exactly as the server wrote it
};

template <class T>
using Reply = boost::asio::awaitable<Result<T, ClientError>>;

inline constexpr std::chrono::milliseconds kResponseTimeout{500};
inline constexpr const char* kTimeoutText = "the server did not answer within the response timeout of 0.5 seconds";

// How a socket is encrypted: a context from the program's TLS trust and the
// name its certificate must carry.
struct TlsSetup {
  std::shared_ptr<const qv::tls::TlsClientConfig> config;
  qv::tls::ServerName name;
};

struct ConnectOptions {
  std::string host;
  std::uint16_t port = 0;
  std::optional<TlsSetup> tls;          // none: in the clear
  std::optional<std::string> username;  // none: "default" when a password is given
  // none: the empty password when a user is named, else no login at all
  std::optional<qv::secrets::SecretText> password;
  std::int64_t database = 0;  // SELECT after the handshake when not 0
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds response_timeout = kResponseTimeout;
  std::string library_name = "quorvantel-resp3";
  std::string library_version = "1.0";
};

class Connection {
 public:
  // Opens the socket (and TLS) and speaks the handshake under the connect
  // deadline: HELLO 3 (with AUTH when a password or a user is given), SELECT when the
  // database is not 0, then CLIENT SETINFO, whose replies are ignored.
  static Reply<Connection> connect(boost::asio::any_io_executor executor, ConnectOptions options);

  // One command; an error reply of the server fails it (kind Server).
  Reply<Value> command(Args args);
  // Commands written together and answered in order; an error reply is
  // answered as an Error value in its place. A failure of the connection
  // (or a time-out) fails the whole batch.
  Reply<std::vector<Value>> pipeline(std::vector<Args> commands);

  // Completes when no command waits for a reply any more, late replies
  // included; for tests that must know a late reply was read.
  boost::asio::awaitable<void> settled();
  // Whether the socket was lost or closed.
  bool broken() const;

  struct Impl;
  struct Owner;

 private:
  explicit Connection(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<Owner> owner_;
};

}  // namespace qv::resp3
