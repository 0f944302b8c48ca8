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
// A command may also be sent with no timer at all (send): for one the
// server holds for as long as it asks, the caller decides how long to wait
// and what to do when it stops, and may wait again for the same reply.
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
#include "qv/runtime/cancel.h"
#include "qv/runtime/reply.h"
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

// Every command waits this long for its reply, except the ones the caller
// sends with send(): a command the server blocks on (BLPOP and its kin)
// would be given up while the server still holds it, and what it took
// afterwards would be read and dropped.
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

// The reply of a command sent without a timer. Waiting may be stopped and
// begun again; a handle dropped before its reply came leaves that reply to
// be read and dropped, so that it never answers a later command.
class PendingReply {
 public:
  // The reply, or none when `stop` fired first (the reply is still to come).
  boost::asio::awaitable<std::optional<Result<Value, ClientError>>> wait(rt::CancelSignal stop);

 private:
  friend class Connection;
  explicit PendingReply(rt::ReplyReceiver<Result<Value, ClientError>> rx) : rx_(std::move(rx)) {}
  rt::ReplyReceiver<Result<Value, ClientError>> rx_;
};

class Connection {
 public:
  // Opens the socket (and TLS) and speaks the handshake under the connect
  // deadline: HELLO 3 (with AUTH when a password or a user is given), SELECT when the
  // database is not 0, then CLIENT SETINFO, whose replies are ignored.
  static Reply<Connection> connect(boost::asio::any_io_executor executor, ConnectOptions options);

  // One command; an error reply of the server fails it (kind Server).
  Reply<Value> command(Args args);
  // One command with no time-out of its own, its reply awaited through the
  // handle; an error reply fails it as command() does.
  PendingReply send(Args args);
  // Sends nothing more on the socket and tells the server so (the sending
  // half is shut down): the server lets this client go when it reads that,
  // while every reply it had sent before is still read and delivered. Every
  // later command fails.
  void stop_sending();
  // Takes the socket for lost: it is closed, and every command still
  // waiting on it, or sent on it later, fails with `why` (kind Io). For a
  // socket whose owed reply never came: nothing read on it afterwards could
  // be told apart from that reply.
  void lose(std::string why);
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
