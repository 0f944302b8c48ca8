// The one error value of the TDS client and its display texts. The texts keep
// the client's own wording, capitals and closing full stops.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qv::tds {

// What kind of I/O failure an Io error came from.
enum class IoKind : std::uint8_t {
  Other,
  UnexpectedEof,
  BrokenPipe,
  InvalidData,
  InvalidInput,
  TimedOut,
  WriteZero,
  NotFound,
  ConnectionReset,
  Interrupted,
};
const char* io_kind_name(IoKind k);

enum class ParseIntKind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };

// The content of a server ERROR (or INFO) token.
struct TokenError {
  std::uint32_t code = 0;
  std::uint8_t state = 0;
  std::uint8_t class_ = 0;
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;
  bool operator==(const TokenError&) const = default;
};
std::string format_token_error(const TokenError& e);

enum class ErrorKind : std::uint8_t {
  Io,
  Protocol,
  Encoding,
  Conversion,
  Utf8,
  Utf16,
  ParseInt,
  Server,
  Tls,
  Routing,
  BulkInput,
};

struct TdsError {
  ErrorKind kind = ErrorKind::Protocol;
  IoKind io_kind = IoKind::Other;  // Io only
  std::string text;                // Io message, Protocol/Encoding/Conversion/Tls/BulkInput text, Routing host
  ParseIntKind parse = ParseIntKind::Empty;
  TokenError server;       // Server only
  std::uint16_t port = 0;  // Routing only

  static TdsError io(IoKind k, std::string message) {
    TdsError e;
    e.kind = ErrorKind::Io;
    e.io_kind = k;
    e.text = std::move(message);
    return e;
  }
  static TdsError of(ErrorKind k, std::string t = {}) {
    TdsError e;
    e.kind = k;
    e.text = std::move(t);
    return e;
  }
  static TdsError protocol(std::string t) { return of(ErrorKind::Protocol, std::move(t)); }
  static TdsError encoding(std::string t) { return of(ErrorKind::Encoding, std::move(t)); }
  static TdsError conversion(std::string t) { return of(ErrorKind::Conversion, std::move(t)); }
  static TdsError tls(std::string t) { return of(ErrorKind::Tls, std::move(t)); }
  static TdsError bulk(std::string t) { return of(ErrorKind::BulkInput, std::move(t)); }
  static TdsError utf16() { return of(ErrorKind::Utf16); }
  static TdsError parse_int(ParseIntKind k) {
    TdsError e = of(ErrorKind::ParseInt);
    e.parse = k;
    return e;
  }
  static TdsError from_server(TokenError t) {
    TdsError e = of(ErrorKind::Server);
    e.server = std::move(t);
    return e;
  }
  static TdsError routing(std::string host, std::uint16_t port) {
    TdsError e = of(ErrorKind::Routing, std::move(host));
    e.port = port;
    return e;
  }

  // The display text ("Protocol error: ...").
  std::string display() const;
  bool operator==(const TdsError&) const = default;
};

// The texts every request refuses a spoiled connection with.
inline constexpr const char* kCancelledWriteText =
    "connection was left in an inconsistent state by a cancelled write and can no longer be used; open a new "
    "connection";
inline constexpr const char* kOutOfSyncText =
    "connection was left out of sync with the server by a command timeout (the previous response is only partly "
    "read) and can no longer be used; open a new connection";

}  // namespace qv::tds
