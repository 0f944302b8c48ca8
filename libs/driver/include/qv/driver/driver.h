// The driver interface: one DatabaseDriver per database kind, which opens
// DriverConnections, and the DriverConnection, a table of 32 operations in a
// fixed order. The session engine holds each open DriverConnection behind
// one asynchronous lock for a whole operation, so a connection serves one
// operation at a time; a driver guards for itself only what its own
// background tasks share with the operations.
//
// Asynchronous operations are coroutines on the runtime's io_context; they
// answer an AppError on failure and never throw. A driver overrides only the
// operations it answers: every other one keeps the interface's default,
// which answers AppError Internal with the refusal sentence of the
// connection's kind (refusal.h), or, for the operations whose absence is an
// ordinary answer, that empty answer (none, an empty list, state Unknown),
// a success. offered.h checks a driver's overrides against its duties.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/driver/copy_forms.h"
#include "qv/driver/records.h"
#include "qv/runtime/cancel.h"
#include "qv/secrets/secret_text.h"

namespace qv::sqltext {
struct ConsoleStatement;
}

namespace qv::driver {

template <class T>
using Answer = boost::asio::awaitable<qv::Result<T, AppError>>;
using Done = qv::Result<void, AppError>;

// ---- transports ----------------------------------------------------------------

// An owned file descriptor (one end of a socket pair, or a connected socket).
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();
  int get() const noexcept { return fd_; }
  int release() noexcept { return std::exchange(fd_, -1); }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A Unix-domain socket in a private 0700 folder that accepts exactly one
// connection and forwards it, for client libraries that dial an address
// themselves (libpq: host = folder, port = the number in ".s.PGSQL.<port>").
struct LocalEndpoint {
  std::string folder;
  std::string socket_path;
};

// One forwarded channel through the connection's SSH jump host to its host
// and port, not yet opened. A driver opens it exactly once, in the form its
// client library can use.
class TunnelStream {
 public:
  virtual ~TunnelStream() = default;
  // The channel as a socket this process reads and writes itself.
  virtual Answer<OwnedFd> open_socket() = 0;
  // The channel behind a one-shot Unix-domain socket named `socket_name`.
  virtual Answer<LocalEndpoint> open_endpoint(std::string socket_name) = 0;
};

// Opens further channels to the same host and port through the same jump
// host (for a cancel request sent from the side).
class Redialer {
 public:
  virtual ~Redialer() = default;
  virtual Answer<std::unique_ptr<TunnelStream>> redial() = 0;
  // Once the jump host's connection has ended, why, in the tunnel's words;
  // none while it is open. A driver whose stream ended names this in place
  // of the bare end of its stream.
  virtual std::optional<std::string> tunnel_ended_because() const { return std::nullopt; }
};

struct Transport {
  std::unique_ptr<TunnelStream> stream;
  std::shared_ptr<Redialer> redialer;
};

// What every kind's open_connection receives; borrowed for the call.
struct ConnectRequest {
  std::chrono::seconds connect_timeout{10};
  std::shared_ptr<const ConnectionConfig> config;
  std::string application_name;  // "quorvantel work", "quorvantel meta", "quorvantel test"
  std::optional<qv::secrets::SecretText> password;
  bool meta = false;  // the catalogue connection
  // Opened for a device on the network: an engine that runs inside this
  // program reaches nothing beyond its own database (no other file attached,
  // no extension loaded), whatever the session may write.
  bool confined = false;
};

// ---- statements and results --------------------------------------------------------

// A statement text, run as written.
struct SqlStatement {
  std::string text;
  // What the session engine read of exactly this text, the one reading its
  // read-only guard and its pager judged (qv/sqltext/console_statement.h):
  // a driver takes what it needs to send (Redis's arguments, PostgreSQL's
  // COPY data) from here rather than reading the text its own way. None
  // from a caller that read nothing; `reading_of` reads it then.
  std::shared_ptr<const sqltext::ConsoleStatement> reading = nullptr;
};

struct StatementSource {
  using Sql = SqlStatement;
  struct Node {
    ObjectPath path;
  };
  std::variant<Sql, Node> value;
};

// The reading a statement came with when it describes exactly its text and
// kind, else the text read now: either way the one value the driver sends.
std::shared_ptr<const sqltext::ConsoleStatement> reading_of(const StatementSource::Sql& sql, DbKind kind);

struct StatementRequest {
  std::string request_id;
  StatementSource source;
  rt::CancelSignal cancel;  // raised when the person cancels; drivers only watch it
  bool whole_values = false;
};

struct ChunkItem {
  RowChunk chunk;
  std::uint64_t bytes = 0;  // full lengths of the non-null values, before any cut
};
struct NoticesItem {
  std::vector<std::string> notices;
};
struct EndItem {
  std::optional<std::uint64_t> affected;
};
using ResultItem = std::variant<ChunkItem, NoticesItem, EndItem>;

// An owned, pull-based stream: Chunk items, then Notices items while notices
// remain, then End; or one error. After End or an error every pull answers
// none (the stream's end). Dropping the stream ends the statement's life on
// the driver's side.
class ResultStream {
 public:
  virtual ~ResultStream() = default;
  virtual boost::asio::awaitable<std::optional<qv::Result<ResultItem, AppError>>> next() = 0;
};

// Rows handed to a load batch by batch: appends at most `most` rows to `out`
// (given empty); appending none ends the rows. Called only from the load's
// own loop, one batch at a time, so a load never holds more than one batch
// beside where the rows come from. An error (a file that could not be read
// on) ends the rows too, and the load then fails with it, rolled back.
using LoadRowSource = std::function<Result<void, AppError>(std::vector<Row>& out, std::size_t most)>;

struct TableLoadRequest {
  ObjectPath table;
  std::vector<std::string> columns;
  std::vector<Row> rows;
  rt::CancelSignal cancel;  // read between batches, never waited on
  std::function<void(std::uint64_t)> progress;
  std::uint64_t batch_rows = 1000;  // 0 is taken as 1
  LoadRowSource source;             // when set, the rows come from it and `rows` is not read
  // A copy from another kind whose moments with a zone were written as UTC
  // without an offset (copy_forms.h): the load reads them in UTC.
  bool instants_in_utc = false;
  // A copy's word on how the source held each value: per row of `rows` (or
  // of `source`, in its order), one letter per column: 'i' an integer, 'r' a
  // real, 'd' a number written as its decimal text, 'b' bytes written as
  // "\x" and hexadecimal digits, any other a text. Empty when not known. A
  // kind whose column keeps whatever class it is given (SQLite's column of
  // no declared type) writes each value in that class, not as its text.
  std::vector<std::string> stored_as;
  // Per column (empty: none): a timestamp without a zone, into which a text
  // written with a zone goes as its clock in UTC, as a copy writes an
  // instant there, and a text without one as it is. The driver has its
  // server read the texts (qv/driver/zoned_texts.h); a kind whose forms do
  // not say its load reads instants in UTC is never asked this.
  std::vector<bool> clocks_in_utc;
  // Per column (empty: none): a column of instants filled while the load
  // reads instants in UTC (`instants_in_utc`), into which a text without a
  // zone goes as the session's own zone reads it, as a statement of the
  // session would: a text with a zone arrives here as its instant in UTC
  // marked as such (zoned_texts.h: utc_marked_clock), and the driver has its
  // server read every other text in the session's zone.
  std::vector<bool> clocks_in_session;
  // The refusal of a text of such a column that the server reads as a wall
  // clock but cannot place in UTC: its row of the load (from 1), its
  // column's position, the text, and the server's words on why.
  std::function<AppError(std::uint64_t, std::size_t, std::string_view, std::string_view)> unplaced_moment;
  // Rows made up by the generator rather than anyone's data: a clock of the
  // hour the session's zone skips goes on to the instant after it, as the
  // server's own reading takes it, rather than refusing its row.
  bool skipped_clocks_move_on = false;
};

struct LoadTotals {
  std::uint64_t rows = 0;
  std::uint64_t batches = 0;
  friend bool operator==(const LoadTotals&, const LoadTotals&) = default;
};

struct PlanEstimate {
  std::uint64_t rows = 0;
  std::uint64_t width = 0;
  friend bool operator==(const PlanEstimate&, const PlanEstimate&) = default;
};

// The argument of write_edits.
struct EditRequest {
  std::string sql;
  EditSet set;
  bool in_transaction = false;  // the caller's transaction_state answered anything but Idle
};

using SettingPair = std::pair<std::string, std::string>;

// ---- the connection -----------------------------------------------------------------

class DriverConnection {
 public:
  virtual ~DriverConnection() = default;

  // 1-3: what was reached at connect; synchronous, never wait on the network.
  virtual Capabilities capabilities() const = 0;
  virtual std::optional<ServerVariant> variant() const;  // none
  virtual std::optional<std::string> release() const;    // none
  // 4: none
  virtual Answer<std::optional<std::string>> database_bytes();
  // 5: closed, or its link is gone.
  virtual bool is_closed() const = 0;
  // 6: never fails.
  virtual boost::asio::awaitable<void> close() = 0;
  // 7
  virtual Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) = 0;
  // 8, 9: an empty list; nothing
  virtual Answer<std::vector<SettingPair>> read_settings();
  virtual Answer<void> write_settings(std::vector<SettingPair> settings);
  // 10: none. 11
  virtual Answer<std::optional<PlanEstimate>> estimate(std::string sql);
  virtual Answer<QueryPlan> explain(std::string sql, bool analyse);
  // 12-14: 13 an empty list
  virtual Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) = 0;
  virtual Answer<std::vector<OutlineRelation>> outline(ObjectPath schema);
  virtual Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit);
  // 15-17
  virtual Answer<Editability> editability(std::string sql);
  virtual Answer<EditReport> write_edits(const EditRequest& request);
  virtual Answer<std::vector<std::string>> render_edits(std::string sql, EditSet set);
  // 18, 19
  virtual Answer<DumpPlan> dump_plan(ObjectPath node);
  virtual Answer<std::optional<InsertTarget>> insert_script(std::string sql);
  // 20: state Unknown without an age. 21
  virtual Answer<TxStatus> transaction_state();
  virtual Answer<TxResult> transaction_verb(TxCommand command);
  // 22
  virtual Answer<LoadTotals> load(const TableLoadRequest& request);
  // 23-25
  virtual Answer<Diagram> diagram(ObjectPath schema);
  virtual Answer<std::vector<Usage>> usages(ObjectPath object, std::optional<std::string> column);
  virtual Answer<std::vector<std::string>> type_members(ObjectPath type);
  // 26-29
  virtual Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids);
  virtual Answer<std::vector<std::string>> own_session_ids();
  virtual Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids);
  virtual Answer<bool> end_session(std::string address, std::vector<std::string> own_ids);
  // 30-32
  virtual Answer<SchemaSnapshot> snapshot(ObjectPath schema);
  virtual Answer<std::vector<std::string>> render_ddl(DdlChange change);
  // `cancel` is the request's, raised when the person stops the change: a
  // driver that can stop its statement on the server does so (the change
  // then answers Cancelled, nothing of it made); one that cannot runs it to
  // its end, and the engine tells the person it runs on.
  virtual Answer<DdlReport> execute_ddl(DdlChange change, rt::CancelSignal cancel = rt::CancelSignal::none());

  // Beyond the 32: completes once a cancel request this connection sent for
  // an earlier statement has reached the server, or is known never to, so
  // that a late cancel can never hit the next statement. Answers false when
  // one was sent whose arrival can no longer be known (its channel broke
  // after the request went out): the connection must then carry nothing
  // more, since that cancel could still stop whatever came next. The session
  // engine awaits it before each operation; drivers whose operations await
  // it themselves may keep this default, which answers true at once.
  virtual boost::asio::awaitable<bool> settle();
  // Beyond the 32: whether a cancel request this connection sent is still
  // on its way to the server (settle would wait for it). The default
  // answers false.
  virtual bool cancel_on_its_way() const;
  // Beyond the 32: whether the driver ends a cancelled statement itself,
  // within a time it bounds, and answers with what the statement took
  // before it stopped: a Redis command blocked on the server is unblocked
  // from another socket, and its reply may carry the element it popped in
  // that moment, which only the command's answer can show. The session
  // engine then waits for the driver's answer to a cancel, rather than
  // ending the request at once and leaving the statement running on its
  // connection. The default answers false.
  virtual bool answers_its_cancel() const;
  // Beyond the 32: the server's ids of this connection's own sessions as
  // they stand now, for a kind whose sockets can change while the
  // connection is open (a Redis console socket opened afresh in place of
  // one given up); none where they stay as own_session_ids answered them.
  // Called without the connection's lock, while an operation may be
  // running. The default answers none.
  virtual std::optional<std::vector<std::string>> own_session_ids_now() const;
  // Beyond the 32: the connection's configuration was marked read-only while
  // the connection was open. A kind that keeps its server read-only before
  // every statement does so from the next operation on; the default keeps
  // nothing more (the session layer's refusals still hold). Called without
  // the connection's lock, while an operation may be running: it only sets
  // what the next one reads.
  virtual void keep_read_only_from_now();

 protected:
  // The kind whose display name and phrases the default refusals use.
  explicit DriverConnection(DbKind kind) : refusing_kind_(kind) {}

 private:
  AppError default_refusal(std::string_view phrase) const;

  DbKind refusing_kind_;
};

// ---- the kinds ---------------------------------------------------------------------

class DatabaseDriver {
 public:
  virtual ~DatabaseDriver() = default;
  virtual DbKind kind() const = 0;
  // 1: a fresh record every call, before any connection exists.
  virtual Capabilities kind_capabilities() const = 0;
  // 2
  virtual Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest& request,
                                                                    std::optional<Transport> transport) const = 0;
  // 3: only a file kind creates a file; every other kind refuses with
  // "this kind of database is not kept in a file this application can create".
  virtual Answer<void> create_file(std::string path) const;
  // 4: how a copy between two kinds reads this kind's values and writes
  // into it (copy_forms.h). By default nothing is known: binary values are
  // not taken and every other text goes as it is. A load into a column of
  // a binary type of a kind that takes binary values writes a cell given
  // as "\x" and hexadecimal digits (the form its exports write) as the
  // bytes it stands for.
  virtual CopyForms copy_forms() const { return {}; }
};

// Opens one connection of a kind (the body of open_connection) and creates
// a database file (the body of create_file).
using OpenFunction =
    std::function<Answer<std::unique_ptr<DriverConnection>>(const ConnectRequest&, std::optional<Transport>)>;
using CreateFunction = std::function<Answer<void>(std::string path)>;

// The driver of a kind: its capability row, `open` as open_connection,
// `forms` as copy_forms and `create` (when given) as create_file.
std::shared_ptr<DatabaseDriver> make_driver(DbKind kind, OpenFunction open, CopyForms forms = {},
                                            CreateFunction create = {});

// The driver table: one row per DbKind, in the enumeration's order. Rows of
// kinds whose driver this build lacks answer kind_capabilities from the
// capability table and refuse to open a connection.
class DriverRegistry {
 public:
  DriverRegistry();
  // Replaces the row of the driver's own kind.
  void install(std::shared_ptr<const DatabaseDriver> driver);
  // Cannot fail: every kind has a row.
  const DatabaseDriver& driver_for(DbKind kind) const;
  std::shared_ptr<const DatabaseDriver> shared_driver_for(DbKind kind) const;

 private:
  std::vector<std::shared_ptr<const DatabaseDriver>> rows_;
};

}  // namespace qv::driver
