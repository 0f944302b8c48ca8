// The HANA client the driver works through: connect, the fetch size, the
// client information's application name, the server's connection id, the
// auto-commit flag, a statement run into its return values, the next row of
// a result set, a LOB read to its end, and a prepared statement executed
// with batches of text rows. Two implementations: the wire client
// (wire_client.h) and the scripted one of testing/.
//
// Every call takes the client's own lock for its round trip, so a statement
// task that outlives its operation and the operations after it never
// interleave on the wire. Nothing here logs; the password only feeds the
// login proof.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qv/core/result.h"
#include "qv/driver-hana/values.h"
#include "qv/driver-hana/wire.h"
#include "qv/secrets/secret_text.h"
#include "qv/tunnel/tls.h"

namespace qv::hana {

enum class FailureKind : std::uint8_t {
  Login,       // the server refused the login, or its proof did not check
  Parameters,  // the connect parameters themselves cannot be used; nothing was sent
  Server,      // the server answered with an error
  Tls,         // the TLS handshake failed
  Lost,        // the socket was closed by the server or lost, or had been given up before
  Other,       // no route, bytes that break the protocol
};

struct ClientFailure {
  FailureKind kind = FailureKind::Other;
  std::string text;
  std::optional<ServerError> server;              // Server
  std::optional<tls::ConnectionError> tls_words;  // Tls: the shared trust's wording
};

template <class T>
using Call = boost::asio::awaitable<Result<T, ClientFailure>>;

struct TlsSetting {
  // The shared trust's client configuration; none is plain TCP. A Verify
  // configuration carries the trusted certificates itself and checks the
  // host name.
  std::shared_ptr<const tls::TlsClientConfig> config;
};

struct ConnectParams {
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::optional<secrets::SecretText> password;
  std::optional<std::string> database;  // the tenant; none: the server's default
  TlsSetting tls;
  // Bounds the socket, the TLS handshake and the login together.
  std::chrono::milliseconds connect_timeout{10000};
};

class ResultSet {
 public:
  virtual ~ResultSet() = default;
  virtual const std::vector<FieldMeta>& fields() const = 0;
  // The next row, fetching the next rows from the server when those already
  // received are used up; none at the end.
  virtual Call<std::optional<std::vector<Value>>> next_row() = 0;
};

struct AffectedCounts {
  std::vector<std::int64_t> counts;
};
struct OutputParameters {
  std::vector<FieldMeta> fields;
  std::vector<Value> values;
};
struct PlainSuccess {};
using ReturnValue = std::variant<std::shared_ptr<ResultSet>, AffectedCounts, OutputParameters, PlainSuccess>;

struct Prepared {
  std::uint64_t id = 0;
  std::vector<FieldMeta> parameters;
};

using TextRow = std::vector<std::optional<std::string>>;

class HanaClient {
 public:
  virtual ~HanaClient() = default;
  virtual boost::asio::awaitable<void> set_fetch_size(std::int32_t rows) = 0;
  // Sent as the client information's application with the next request.
  virtual boost::asio::awaitable<void> set_application(std::string name) = 0;
  virtual std::uint32_t connection_id() const = 0;
  virtual boost::asio::awaitable<bool> auto_commit() = 0;
  virtual boost::asio::awaitable<void> set_auto_commit(bool on) = 0;
  virtual Call<std::vector<ReturnValue>> execute(std::string statement) = 0;
  // The whole content of a LOB: UTF-8 for the character LOBs, bytes for BLOB.
  virtual Call<std::string> read_lob(Lob lob) = 0;
  virtual Call<Prepared> prepare(std::string statement) = 0;
  // One round trip for all rows; the counts the server gave per row.
  virtual Call<std::vector<std::int64_t>> execute_batch(const Prepared& statement, std::vector<TextRow> rows) = 0;
  virtual Call<PlainSuccess> drop(const Prepared& statement) = 0;
  virtual Call<PlainSuccess> commit() = 0;
  virtual Call<PlainSuccess> rollback() = 0;
};

// Opens clients; the driver holds one so that tests can hand it another.
class HanaConnector {
 public:
  virtual ~HanaConnector() = default;
  virtual Call<std::shared_ptr<HanaClient>> connect(ConnectParams params) const = 0;
};

// The wire client on Asio.
std::shared_ptr<HanaConnector> wire_connector(boost::asio::any_io_executor executor);

}  // namespace qv::hana
