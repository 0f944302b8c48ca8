// The program's one HTTP client. A Client keeps a pool of HTTP/1.1
// connections to whatever servers its requests name; its transfers are
// driven by the runtime's io_context (socket readiness and timers), so a
// request in flight waits without holding a thread. A response body is
// handed over piece by piece with back-pressure: while the reader has not
// taken what is buffered, the transfer is paused and the server is held
// back by TCP. Dropping a Response (or a send still waiting) removes its
// transfer.
//
// Nothing from the environment or from files changes a request: proxy
// variables and .netrc are ignored, redirects are never followed, and only
// http and https are spoken. No URL, header value or body is ever logged,
// and every error text is passed through strip_url_credentials.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/secrets/secret_text.h"
#include "qv/tunnel/tls.h"

namespace qv::rt {
class Runtime;
}

namespace qv::http {

enum class ErrorKind : std::uint8_t {
  Network,          // resolving, connecting, a connection lost or refused
  Timeout,          // a time-out the request or the client set expired
  Tls,              // the TLS handshake or the server's certificate
  Status,           // the server answered a status outside 200-299
  ServerException,  // the server reported a failure inside a successful answer
  Request,          // the request itself cannot be sent (a bad URL, a bad header)
};

struct Error {
  ErrorKind kind = ErrorKind::Network;
  std::string text;  // for people; URL credentials removed (Status: the status and an excerpt of the body)
  long status = 0;   // Status: the HTTP status
  std::string body;  // Status: the answer's body (at most kErrorBodyLimit bytes)
  // Tls: the failure worded as the program words TLS failures.
  std::optional<tls::ConnectionError> tls;
  // Tls: the server's certificate (or its name) failed verification, as
  // opposed to a handshake that broke off for another reason.
  bool certificate_refused = false;
  // Whether trying again could succeed (a network failure or an expired time-out).
  bool retriable() const { return kind == ErrorKind::Network || kind == ErrorKind::Timeout; }
};

template <class T>
using HttpResult = qv::Result<T, Error>;

inline constexpr std::size_t kErrorBodyLimit = 1 << 20;

// After each "//", everything up to and including the last "@" before the
// next "/" (or the end of the text) is removed: a URL that carries a user
// name and a password before its host keeps only host, port and path.
std::string strip_url_credentials(std::string_view text);

// Why `url` is not an address the client can send to (libcurl's own words),
// or none when it is one.
std::optional<std::string> url_fault(std::string_view url);

// The ASCII blanks: space, tab, LF, CR, form feed, vertical tab.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// The text without its leading and trailing blanks.
std::string_view trim_blanks(std::string_view text);

// What an error status's text shows of the answer's body: the body with its
// blanks trimmed and each run of blanks inside it made one space, cut to
// kBodyExcerptLimit bytes before a character that would be split, "..."
// after a cut. A proxy's page of a megabyte is thus no error message.
inline constexpr std::size_t kBodyExcerptLimit = 200;
std::string body_excerpt(std::string_view body);

// Whether the text holds a CR, an LF or a NUL, any of which would split or
// cut a header line.
bool holds_line_break(std::string_view text);
// Whether the text holds a control character other than tab, or DEL: curl
// would send such a header value as it stands, and a server may read it
// as something else than what was meant.
bool holds_control_character(std::string_view text);

// Where an answer's head stands, told from the header lines curl hands a
// header callback one by one (each with its line end): the status of the
// answer begun last, and whether its head has ended (the blank line after
// a final answer's headers; an interim 1xx answer's does not count). curl
// ends a transfer whose server closed the connection part way through the
// head as though the answer were whole, with an empty body, so a finished
// transfer whose head never ended is an answer that broke off.
struct HeadEnd {
  long status = 0;
  bool ended = false;
  void see(std::string_view line);
};

// One field of a multipart/form-data body.
struct FormField {
  std::string name;
  std::string value;
};

// A header whose value is a credential (a password, a token): held in a
// zeroing holder on every road, as its line is, and never shown in curl's
// diagnostic output.
struct SecretHeader {
  std::string name;
  secrets::SecretText value;
};

struct Request {
  std::string url;  // "http(s)://host:port/path", with or without a query part
  // URL parameters, percent-encoded by the client, in this order, added to
  // the address's own query when it has one.
  std::vector<std::pair<std::string, std::string>> params;
  // Extra headers; a name or value holding CR, LF or NUL refuses the request.
  std::vector<std::pair<std::string, std::string>> headers;
  // Headers that carry a credential; the same checks as `headers`.
  std::vector<SecretHeader> secret_headers;
  // No body: GET. A text: POST with that body, and a Content-Type only when
  // `headers` names one; a secret text (a login's password inside it) the
  // same, held in a zeroing holder. Fields: POST multipart/form-data.
  std::variant<std::monostate, std::string, std::vector<FormField>, secrets::SecretText> body;
  // Another method than the body implies ("DELETE"), sent without a body.
  std::optional<std::string> method;
  // A whole-request time-out; none waits as long as the server takes.
  std::optional<std::chrono::milliseconds> timeout;
  // A status outside 200-299 fails send() with ErrorKind::Status and the
  // body read whole (up to kErrorBodyLimit); when false such an answer is
  // handed over like any other.
  bool fail_on_status = true;
  // Whether the request may be sent again without its caller knowing. curl
  // does so, on a fresh connection, when a kept-alive connection closes
  // before any byte of the answer; but the server may have acted on the
  // request before it closed, and a statement would run twice. A request
  // that may not go again ends then as a lost connection (Network) and is
  // never resent: its caller, or the person, decides. None: only a GET, a
  // HEAD or an OPTIONS may (a body, or any other method, may not).
  std::optional<bool> repeatable;
};

// What an https address against a port that answers nothing to the TLS
// handshake is told to change, unless the client is told otherwise.
inline constexpr std::string_view kTurnEncryptionOff =
    "Turn the connection's encryption off, or give the port its TLS is served on";

struct ClientOptions {
  // TLS trust for https addresses; none: https is refused, plain http only.
  std::shared_ptr<const tls::TlsClientConfig> tls;
  // A pooled connection idle this long is closed rather than reused.
  std::chrono::seconds idle_expiry{2};
  // TCP keep-alive probes begin after this much silence.
  std::chrono::seconds keepalive_idle{60};
  // A connect time-out; none waits as long as the system does. Its expiry
  // is told as no connection made within this bound.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Bytes of a body held for the reader before the transfer pauses.
  std::size_t read_ahead = 256 * 1024;
  // The largest piece of a body Response::next hands over at once.
  std::size_t largest_piece = 64 * 1024;
  // A default Authorization header value ("Basic ...") sent with every
  // request. It is sensitive: held in a zeroing holder, never shown in
  // curl's diagnostic output, and the copy handed to curl is overwritten
  // when the transfer ends. A request's own Authorization header is refused
  // while one is set.
  std::optional<secrets::SecretText> authorization;
  // The sentence that ends the failure of an https address whose port
  // answers nothing to the TLS handshake: what would make the address plain
  // http, which only the caller that made it knows.
  std::string unanswered_tls_advice = std::string(kTurnEncryptionOff);
};

// The settings of a client that speaks to one service at `base`: `trust` as
// the connection's TLS mode made it or, for an https address on a
// connection with encryption off, the machine's own store, as any client
// uses by default. Only connecting is bounded (by `connect_timeout`, at
// least a second): a statement may run as long as the service takes.
tls::TlsResult<ClientOptions> service_client_options(std::string_view base,
                                                     std::shared_ptr<const tls::TlsClientConfig> trust,
                                                     std::chrono::milliseconds connect_timeout);

struct Transfer;

// A response whose status and headers have arrived; its body follows.
class Response {
 public:
  explicit Response(std::shared_ptr<Transfer> t);
  ~Response();
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  long status() const;
  // The first header of that name (case-insensitive), its value trimmed.
  std::optional<std::string> header(std::string_view name) const;
  // The next piece of the body as it arrived; none at the body's end.
  boost::asio::awaitable<HttpResult<std::optional<std::string>>> next();
  // The rest of the body, whole.
  boost::asio::awaitable<HttpResult<std::string>> read_all();
  // The same, for an answer that carries a credential (a login's token):
  // its bytes go from the transfer's zeroing buffer into a zeroing holder
  // and through no other copy.
  boost::asio::awaitable<HttpResult<secrets::SecretText>> read_all_secret();

 private:
  std::shared_ptr<Transfer> t_;
};

struct ClientCore;

class Client {
 public:
  // curl is set up once for the whole program. Should the client's own
  // curl handle fail to be made (out of memory), every send answers a
  // Request error saying so.
  Client(rt::Runtime& runtime, ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and answers once the status and headers are in.
  boost::asio::awaitable<HttpResult<Response>> send(Request request);
  // Sends the request and answers its body whole.
  boost::asio::awaitable<HttpResult<std::string>> fetch(Request request);

  // Transfers in flight (for tests and diagnostics).
  std::size_t transfers() const;

 private:
  std::shared_ptr<ClientCore> core_;
};

// The percent-encoding of a URL parameter's name or value.
std::string url_encode(std::string_view text);

// "Basic " and the base64 of "user:password", made in zeroing buffers: the
// value of an Authorization header.
secrets::SecretText basic_authorization(std::string_view user, std::string_view password);

// Sets up curl for the whole program, once, before any other use of it:
// every block curl frees (request lines with their credentials, bodies it
// copied, its receive buffers) is overwritten first. Every user of curl in
// the program calls this rather than curl_global_init.
void start_curl();

}  // namespace qv::http
