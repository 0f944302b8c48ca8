// The CQL client: one connection to one contact point, speaking protocol
// version 4 on Asio, in the clear or over TLS, with requests multiplexed by
// stream id.
//
// A Session is a handle; copies share the connection, which closes when the
// last handle (and the last paged reading) goes. A stream id is not handed
// out again until its reply has arrived; the reply of an abandoned request is
// read and dropped. Every RESULT that switches the keyspace, whoever sent the
// statement, updates keyspace().
//
// Failure texts begin with the words the callers show and classify:
// "Failed to fetch the first page of the result: ", "Failed to fetch next page
// of result: ", "Row deserialization error: ", "'USE KEYSPACE <>' request
// failed: "; credentials failures carry "authentication" and "bad
// credentials"; a refused certificate begins "invalid peer certificate: ".
// Nothing here logs; the password goes only into the authentication token.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/result.h"
#include "qv/cql/result.h"
#include "qv/cql/types.h"
#include "qv/cql/wire.h"
#include "qv/secrets/secret_text.h"
#include "qv/tunnel/tls.h"

namespace qv::cql {

enum class ErrorKind : std::uint8_t {
  Io,              // the contact point could not be reached, or the connection was lost
  ConnectTimeout,  // the connect, handshake and keyspace switch outlasted their deadline
  Tls,             // the TLS handshake failed
  Auth,            // credentials were refused or missing
  Server,          // the server answered with an error
  Protocol,        // the bytes were not what the protocol says
  Keyspace,        // the keyspace name is not a plain CQL name; nothing was sent
  Closed,          // the session had been closed
};

struct ClientError {
  ErrorKind kind = ErrorKind::Io;
  std::string text;
};

template <class T>
using Reply = boost::asio::awaitable<Result<T, ClientError>>;

inline constexpr std::string_view kFirstPagePrefix = "Failed to fetch the first page of the result: ";
inline constexpr std::string_view kNextPagePrefix = "Failed to fetch next page of result: ";
inline constexpr std::string_view kRowPrefix = "Row deserialization error: ";
inline constexpr std::string_view kUsePrefix = "'USE KEYSPACE <>' request failed: ";
inline constexpr std::string_view kConnectTimeoutText = "the contact point did not answer within the connect timeout";

struct TlsSetup {
  std::shared_ptr<const qv::tls::TlsClientConfig> config;
  qv::tls::ServerName name;
};

struct SessionOptions {
  // "host:port" as saved: the port is what follows the last colon; the host
  // is resolved as written, so a list of names or a bracketed address fails
  // to resolve instead of being guessed at.
  std::string contact_point;
  std::optional<TlsSetup> tls;  // none: in the clear
  std::string username;
  std::optional<qv::secrets::SecretText> password;  // present (empty too): plain-text authentication
  std::optional<std::string> keyspace;              // switched to by its name unquoted
  // Sent in STARTUP after CQL_VERSION, DRIVER_NAME and DRIVER_VERSION.
  std::vector<std::pair<std::string, std::string>> startup;
  std::chrono::milliseconds connect_timeout{10000};
};

// A plain CQL name: a letter, then letters, digits or underscores, 48 at most.
bool is_plain_keyspace_name(std::string_view name);

struct Frame {
  Opcode opcode = Opcode::Error;
  std::string body;
};

using CellValues = std::vector<std::optional<Value>>;

class Session {
 public:
  static Reply<Session> connect(boost::asio::any_io_executor executor, SessionOptions options);

  // One request and its reply frame (an ERROR reply is answered as a frame).
  Reply<Frame> request(Opcode opcode, std::string body);

  // One unpaged QUERY (no page-size flag): the whole result, which must be
  // Rows announcing no further page, decoded.
  Reply<std::vector<CellValues>> query_all(std::string text);

  // The keyspace the connection uses now; empty when none.
  std::string keyspace() const;
  bool broken() const;

  struct Impl;
  struct Owner;

 private:
  friend class Pager;
  explicit Session(std::shared_ptr<Owner> owner) : owner_(std::move(owner)) {}
  std::shared_ptr<Owner> owner_;
};

// A paged reading of one unprepared statement. The next page is asked for
// only by next_page(), so dropping the reading asks for nothing more.
class Pager {
 public:
  // Sends the statement with its first page request and waits for it.
  static Reply<Pager> start(Session session, std::string text, std::int32_t page_size);

  // The columns; empty for a result that is not Rows.
  const std::vector<ColumnSpec>& columns() const { return page_.columns; }
  bool is_rows() const { return rows_; }
  const RowsPage& page() const { return page_; }
  bool has_more() const { return page_.paging_state.has_value(); }
  // Replaces the page by the next one.
  Reply<bool> next_page();
  // Decodes row `row` of the page into `out` (resized to the columns).
  Result<void, ClientError> decode_row(std::size_t row, CellValues& out) const;

 private:
  Pager(Session s, std::string text, std::int32_t page_size)
      : session_(std::move(s)), text_(std::move(text)), page_size_(page_size) {}
  Reply<bool> fetch(std::optional<std::string> state, std::string_view prefix);
  Session session_;
  std::string text_;
  std::int32_t page_size_;
  bool rows_ = false;
  RowsPage page_;
};

// The QUERY body of an unprepared statement: consistency LOCAL_ONE, no
// values, a page size when given, a paging state when given.
std::string query_body(std::string_view text, std::optional<std::int32_t> page_size,
                       const std::optional<std::string>& paging_state);

}  // namespace qv::cql
