// The session engine: the open sessions and the begun requests of the whole
// program, the statement run with its result pump and acknowledgement window,
// draining, reading whole, counting, cancelling, opening and closing sessions
// and the catalogue and server-session reads that go through a session.
//
// Everything here answers an AppError on failure and never throws across the
// boundary. Coroutines run on the runtime's io_context; store and vault work
// goes to the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qv/core/connection.h"
#include "qv/core/error.h"
#include "qv/core/query.h"
#include "qv/core/result.h"
#include "qv/core/session_state.h"
#include "qv/core/settings.h"
#include "qv/core/stopped.h"
#include "qv/driver/driver.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/poisonable_mutex.h"
#include "qv/runtime/runtime.h"
#include "qv/secrets/secret_text.h"

namespace qv::store {
class Store;
}
namespace qv::secrets {
class SecretsHandle;
}

namespace qv::session {

template <class T>
using Answer = boost::asio::awaitable<qv::Result<T, AppError>>;
using Done = qv::Result<void, AppError>;
using Steady = rt::Clock::SteadyTime;

// ---- fixed numbers -----------------------------------------------------------------

inline constexpr std::uint32_t kChunkWindow = 4;            // unacknowledged chunks in flight
inline constexpr auto kAckWait = std::chrono::seconds(30);  // one wait for the window
inline constexpr auto kDrainBudget = std::chrono::seconds(30);
// How long a statement's request waits, once the person stopped it, for the
// server's own answer: its end, with its rows and counts, or its word that
// it stopped. About a cancel's round trip; past it the request is answered
// as cancelled and the statement said to run on.
inline constexpr auto kStopGrace = std::chrono::seconds(2);
inline constexpr std::size_t kToldKept = 16;  // stopped statements' ends kept per connection
inline constexpr auto kUnclaimedLife = std::chrono::seconds(30);
inline constexpr auto kCloseWait = std::chrono::seconds(3);     // per connection at close
inline constexpr auto kConnectGrace = std::chrono::seconds(2);  // beyond the driver's own timer
inline constexpr std::uint64_t kCellCost = 32;                  // byte estimate per cell
inline constexpr std::size_t kServerSessionListLimit = 500;
inline constexpr std::size_t kUsageListLimit = 500;

// ---- one connection behind its asynchronous lock -------------------------------------

// A statement the person stopped whose connection the engine handed over to
// a task of its own: one the server was still running when its request was
// answered (a server that never answered the cancel, or took it and ran
// on), or one whose request its own end answered while the cancel sent for
// it was still on its way to the server. The connection stays the
// statement's until the driver lets go of it and that cancel has reached
// the server, or until its session is closed, which gives the connection up
// without waiting for it. How it ended is set once its end is read on the
// connection, and kept under its request for whoever asks later.
class LeftStatement {
 public:
  LeftStatement(Steady since, std::string request, bool ran_on)
      : since(since), request(std::move(request)), ran_on(ran_on) {}
  const Steady since;
  const std::string request;  // empty for a reader's call that belongs to no request
  const bool ran_on;
  rt::CancelSignal ended;  // its end was read on the connection, or it was given up
  rt::CancelSignal freed;  // the connection is free again, or was given up

  void set_end(StatementEnd end);
  std::optional<StatementEnd> end() const;
  // Whether the connection, the statement ended, still waits for the
  // cancel sent for it to reach the server.
  void set_settling(bool settling);
  bool settling() const;
  StoppedStatement told() const;
  // Whether its asker was told the connection still waits for the cancel.
  void tell_waits() const { waits_told_ = true; }
  bool waits_told() const { return waits_told_; }

 private:
  mutable std::mutex m_;
  std::optional<StatementEnd> end_;
  bool settling_ = false;
  mutable std::atomic<bool> waits_told_{false};
};

struct ConnectionHandle {
  explicit ConnectionHandle(std::unique_ptr<driver::DriverConnection> c) : conn(std::move(c)) {}
  std::unique_ptr<driver::DriverConnection> conn;
  rt::AsyncMutex lock;
  // Raised as the connection's session closes: a statement left running on
  // it is given up at once rather than waited for.
  rt::CancelSignal closing;
  // A statement given up halfway left the connection where nothing more can
  // be said on it, or a cancel it sent may still reach the server: it is
  // not used again, and goes with its handle.
  std::atomic<bool> cut_off{false};

  // The statement left running on this connection, or none. Read without
  // the connection's lock, which that statement holds.
  std::shared_ptr<const LeftStatement> left() const;
  void set_left(std::shared_ptr<const LeftStatement> statement);
  // Forgets `statement` when it is still the one left here.
  void clear_left(const LeftStatement* statement);
  // What became of the statements stopped here that ran on, by request;
  // the latest few are kept.
  void keep_told(const std::string& request, StoppedStatement told);
  std::optional<StoppedStatement> told(const std::string& request) const;

 private:
  mutable std::mutex left_m_;
  std::shared_ptr<const LeftStatement> left_;
  std::vector<std::pair<std::string, StoppedStatement>> told_;
};
using SharedHandle = std::shared_ptr<ConnectionHandle>;

// A held connection: the handle stays alive while the lock is held.
struct HeldConnection {
  SharedHandle handle;
  rt::AsyncMutex::Guard guard;
  driver::DriverConnection& operator*() const { return *handle->conn; }
  driver::DriverConnection* operator->() const { return handle->conn.get(); }
};

// Waits for the connection's lock racing `cancel`, cancel side first: a
// raised signal answers Cancelled even when the lock is free. Once the lock
// is held, waits until a cancel this connection sent for an earlier statement
// has been delivered (DriverConnection::settle), so that it cannot reach the
// next operation.
Answer<HeldConnection> until_cancelled(SharedHandle handle, rt::CancelSignal cancel);
// The same without a cancel signal (catalogue reads, plans). Both refuse a
// connection whose session was closed while they waited for it (the person
// left a statement the server ran on): nothing more is sent on it.
Answer<HeldConnection> hold(SharedHandle handle);

// ---- the SSH side, as the engine needs it -----------------------------------------------

// An open jump-host connection of a session.
class Tunnel {
 public:
  virtual ~Tunnel() = default;
  // A new forwarded channel to host:port through this jump host.
  virtual Answer<std::unique_ptr<driver::TunnelStream>> open_stream(std::string host, std::uint16_t port) = 0;
  // Says goodbye to the jump host (disconnect by application); never fails.
  virtual boost::asio::awaitable<void> disconnect() = 0;
  // Once its connection has ended (the jump host went silent or closed it,
  // or it was disconnected here), why, in the tunnel's words; none while open.
  virtual std::optional<std::string> ended_because() const { return std::nullopt; }
};

class TunnelOpener {
 public:
  virtual ~TunnelOpener() = default;
  // Bounds its own opening time.
  virtual Answer<std::shared_ptr<Tunnel>> open_tunnel(const TunnelConfig& config,
                                                      std::optional<secrets::SecretText> jump_password,
                                                      std::optional<secrets::SecretText> key_passphrase,
                                                      std::optional<HostKeyPin> pinned) = 0;
  // Whether a key file is encrypted (opening it without a pass phrase fails).
  virtual qv::Result<bool, AppError> key_file_is_encrypted(const std::string& path) = 0;
};

// ---- the acknowledgement mark ---------------------------------------------------------------

// A watched unsigned 32-bit count that only rises. The registry's entry owns
// the sending side; the pump watches it. Removing the entry closes it.
class AckMark {
 public:
  AckMark();
  // Raises the mark to `mark` when that is higher; answers whether it moved.
  bool raise_to(std::uint32_t mark);
  void close();
  std::uint32_t value() const;

  class Watch {
   public:
    Watch() = default;
    explicit Watch(std::shared_ptr<AckMark> m);
    std::uint32_t value() const;
    // Waits for the mark to move past what this watch has seen. Answers
    // Internal "the request was closed while it was running" when the
    // sending side is gone, Cancelled when `cancel` counts and fires, and
    // Internal "the interface stopped acknowledging result chunks" once
    // kAckWait has passed on `clock`.
    Answer<void> changed(rt::Clock& clock, rt::CancelSignal cancel, bool cancel_counts);

   private:
    std::shared_ptr<AckMark> mark_;
    std::uint64_t seen_ = 0;
  };

 private:
  friend class Watch;
  mutable std::mutex m_;
  std::uint32_t value_ = 0;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  rt::CancelSignal pulse_;  // fired and replaced at every change
};

// ---- the registries ----------------------------------------------------------------------------

struct BegunRequest {
  std::string session;
  Steady began;
  rt::CancelSignal cancel;
  std::shared_ptr<AckMark> acknowledged;
  bool claimed = false;
};

struct RequestClaim {
  rt::CancelSignal cancel;
  AckMark::Watch acknowledged;
};

class SessionRegistry;

// Opens one more connection to a session's server by the road the session
// came by: its configuration, its jump host, its password.
using SessionReopener =
    std::function<Answer<std::unique_ptr<driver::DriverConnection>>(std::shared_ptr<SessionRegistry> registry)>;

struct SessionEntry {
  SessionInfo info;
  // What the working connection's own_session_ids answered at open (its
  // server session), where the kind names one, on either shape; own_ids()
  // answers them as they stand now.
  std::vector<std::string> own_server_ids;
  Steady last_used;
  SharedHandle work_handle;
  SharedHandle meta_handle;  // the same object as work_handle with one connection
  std::shared_ptr<Tunnel> tunnel;
  DbKind kind = DbKind::Postgres;
  // Only for a session of one connection on a kind that ends server
  // sessions: a session closing while a statement still holds its only
  // connection has nothing else to speak on, so it opens a short connection
  // of its own with this to end that server session. The opener keeps the
  // session's password, in a zeroing holder, for as long as the session is
  // open; it is never logged or shown. Empty otherwise.
  SessionReopener reopen;

  // The working connection's own server ids: where they can change while it
  // is open (DriverConnection::own_session_ids_now), as it says now, so that
  // the catalogue connection marks, and never ends, the working one's
  // sockets; otherwise as read at the open.
  std::vector<std::string> own_ids() const;
};

struct RegistryOptions {
  rt::Clock* clock = nullptr;  // the system clock when null
  std::shared_ptr<const driver::DriverRegistry> drivers;
  std::shared_ptr<TunnelOpener> tunnels;  // may be null: a jump host then fails to open
};

class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
 public:
  SessionRegistry(rt::Runtime& runtime, RegistryOptions options);

  rt::Runtime& runtime() const { return runtime_; }
  rt::Clock& clock() const { return *clock_; }
  const driver::DriverRegistry& drivers() const { return *drivers_; }
  TunnelOpener* tunnels() const { return tunnels_.get(); }

  // The four values mirrored from the settings; read without a lock.
  void apply_settings(const Settings& s);
  std::uint32_t connect_timeout_secs() const { return connect_timeout_secs_.load(); }
  void set_connect_timeout_secs(std::uint64_t secs);  // clamped to 1..300
  std::uint32_t idle_disconnect_minutes() const { return idle_minutes_.load(); }
  bool manual_commit_by_default() const { return manual_commit_.load(); }
  bool show_system_objects() const { return show_system_.load(); }

  // -- sessions (each takes the session lock for one lookup) --
  using SessionMap = std::unordered_map<std::string, SessionEntry>;
  using RequestMap = std::unordered_map<std::string, BegunRequest>;
  qv::Result<rt::PoisonableMutex<SessionMap>::Guard, AppError> lock_sessions();
  qv::Result<rt::PoisonableMutex<RequestMap>::Guard, AppError> lock_requests();

  qv::Result<SharedHandle, AppError> find_session(const std::string& id);       // meta handle; stamps
  qv::Result<SharedHandle, AppError> find_work_session(const std::string& id);  // statement handle; stamps
  qv::Result<std::pair<SharedHandle, std::vector<std::string>>, AppError> find_session_with_own_ids(
      const std::string& id);
  qv::Result<DbKind, AppError> session_dialect(const std::string& id);
  qv::Result<bool, AppError> session_is_read_only(const std::string& id);
  qv::Result<bool, AppError> session_has_duty(const std::string& id, Duty d);
  qv::Result<SessionInfo, AppError> set_commit_mode(const std::string& id, CommitMode mode);
  // Marks every open session of the connection read-only; answers how many
  // were read-write until now. Never the other way: a session opened
  // read-only keeps the server's read-only mode it was opened with.
  qv::Result<std::size_t, AppError> mark_connection_read_only(const std::string& connection_id);
  qv::Result<std::optional<Steady>, AppError> last_used(const std::string& id);
  qv::Result<void, AppError> insert_session(std::string id, SessionEntry entry);
  // The statement with the grid's condition and order folded in.
  qv::Result<std::string, AppError> apply_grid_filter(const std::string& id, std::string statement,
                                                      const std::optional<std::string>& condition,
                                                      const std::optional<std::string>& order);

  // -- begun requests --
  // The blocking step of begin_query.
  qv::Result<std::string, AppError> insert_begun_request(const std::string& session);
  qv::Result<RequestClaim, AppError> claim_request(const std::string& request);
  // The same, refusing a request begun on another session: a statement may
  // only take over the reading of the session it runs on.
  qv::Result<RequestClaim, AppError> claim_request(const std::string& request, const std::string& session);
  qv::Result<void, AppError> acknowledge_chunk(const std::string& request, std::uint32_t seq);
  qv::Result<void, AppError> remove_request(const std::string& request);
  // The same, leaving a request begun on another session alone: a statement
  // that named another session's request ends only its own.
  qv::Result<void, AppError> remove_request(const std::string& request, const std::string& session);
  void end_request(const std::string& request) noexcept;
  void end_request(const std::string& request, const std::string& session) noexcept;
  qv::Result<void, AppError> signal_request_cancel(const std::string& request);
  qv::Result<bool, AppError> session_is_busy(const std::string& session);
  // The statement left running on the session's working connection, or none.
  qv::Result<std::shared_ptr<const LeftStatement>, AppError> left_statement(const std::string& session);
  // The session's working connection, without marking the session used.
  qv::Result<SharedHandle, AppError> work_handle(const std::string& session);
  // For tests and diagnostics: the begun request ids.
  std::vector<std::string> request_ids();
  static void prune_unclaimed_requests(RequestMap& map, Steady now);

 private:
  rt::Runtime& runtime_;
  rt::Clock* clock_;
  std::shared_ptr<const driver::DriverRegistry> drivers_;
  std::shared_ptr<TunnelOpener> tunnels_;
  std::atomic<std::uint32_t> connect_timeout_secs_{10};
  std::atomic<std::uint32_t> idle_minutes_{0};
  std::atomic<bool> manual_commit_{false};
  std::atomic<bool> show_system_{false};
  rt::PoisonableMutex<SessionMap> sessions_;
  rt::PoisonableMutex<RequestMap> requests_;
};
using Registry = std::shared_ptr<SessionRegistry>;

// The refusals the session layer shares.
AppError refuse_read_only();
// The error with the password of every connection string or URL in its
// message masked (mask_connection_string_password).
AppError mask_error_passwords(AppError e);
// A statement, or a grid field that goes into one, holding a zero byte: none
// is sent, on any kind. None when every text is free of it.
std::optional<AppError> refuse_zero_byte(std::initializer_list<std::string_view> texts);
// A statement text holding a line of psql's own (its backslash commands are
// the client's, never the server's), on a kind read with PostgreSQL's
// grammar: none of it is sent. None when the text may go.
std::optional<AppError> refuse_psql_line(DbKind kind, std::string_view statement);
// The same for a statement already read.
std::optional<AppError> refuse_psql_line(const sqltext::ConsoleStatement& statement);
AppError grid_field_refusal(bool condition, bool order);
AppError no_session(const std::string& id);
AppError result_cut_short();
// A value the driver cut short: nothing is written or compared from a row
// that holds one.
AppError refuse_value_not_whole(const TruncatedCell& cut);

// ---- where chunks go ---------------------------------------------------------------------------

class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  // Hands one chunk on; a sink that waits for room gives the wait up with
  // Cancelled once `give_up` fires.
  virtual Answer<void> send(ResultChunk chunk, rt::CancelSignal give_up) = 0;
  // Runs `fn` once when nobody can take this sink's chunks any more (the
  // window they were for has closed its socket), at once when that already
  // holds. A sink whose reader cannot go away never runs it.
  virtual void when_unreachable(std::function<void()> fn) { (void)fn; }
};

// The sink of read_rows: acknowledges each chunk at once, then keeps it.
class CollectingSink final : public ChunkSink {
 public:
  explicit CollectingSink(Registry registry) : registry_(std::move(registry)) {}
  Answer<void> send(ResultChunk chunk, rt::CancelSignal give_up) override;
  qv::Result<std::vector<ResultChunk>, AppError> take();

 private:
  Registry registry_;
  rt::PoisonableMutex<std::vector<ResultChunk>> chunks_;
};

// ---- the statement road ---------------------------------------------------------------------------

struct FetchLimits {
  std::uint64_t rows = 500;  // at least 1
  std::uint64_t bytes = 33554432;
};
// The settings' limits, 0 raised to 1.
FetchLimits fetch_limits(const Settings& s);

struct RunFacts {
  bool filterable = false;
  bool sortable = false;
  bool countable = false;
  std::optional<PageBoundary> boundary;
};

// Runs one begun request on its session and carries the rows to the sink.
Answer<QueryOutcome> pump_results(Registry registry, std::string session, std::string request,
                                  driver::StatementSource target, std::shared_ptr<ChunkSink> sink, FetchLimits limits,
                                  RunFacts facts);

// Tells an abandoned statement to stop and reads away what its stream still
// yields, within kDrainBudget; never fails.
boost::asio::awaitable<void> drain_abandoned_result(rt::Clock& clock, driver::ResultStream& stream,
                                                    rt::CancelSignal signal);

// The result column indexes of the relation's key, or empty.
boost::asio::awaitable<std::vector<std::uint32_t>> ask_result_editability(Registry registry, std::string session,
                                                                          std::string statement,
                                                                          rt::CancelSignal cancel);

// The shared body of execute_query and read_rows.
Answer<QueryOutcome> run_statement(std::string statement, RowsWanted wanted, Registry registry, std::string session,
                                   std::string request, std::shared_ptr<ChunkSink> sink, FetchLimits limits);

// read_rows with limits already read from the settings.
Answer<Reading> read_node_rows(Registry registry, std::string session, std::string request, std::string statement,
                               RowsWanted wanted, FetchLimits limits);

// The count statement of a reading, or none when it cannot be counted so.
std::optional<std::string> count_statement(DbKind kind, std::string_view text);
std::optional<std::string> count_statement(const sqltext::ConsoleStatement& read);
Answer<std::optional<std::string>> count_statement_rows(Registry registry, std::string session, std::string request,
                                                        std::string statement, std::optional<std::string> filter);

Answer<std::string> register_query_request(Registry registry, std::string session);
Answer<void> cancel_request(Registry registry, std::string request);
// What became of a statement stopped on the session. With a request: that
// request's statement, answered once its end is read on the connection if
// it still runs there, at once from what was kept if it already ended, and
// as not run on when it never did; with a statement ended whose connection
// still waits for its cancel to reach the server, answered once it no
// longer waits. Without one: the statement left on the working connection
// now, if any, the same way (none: not run on). An unknown session answers
// its error.
Answer<StoppedStatement> wait_for_stopped_statement(Registry registry, std::string session,
                                                    std::optional<std::string> request);
// The refusal of a connection the engine gave up because a cancel it sent
// may still reach the server: the lost connection's failure, to be opened
// again.
AppError connection_given_up();
// The refusal of a request whose session was closed while it waited for
// its connection: nothing of it was sent.
AppError closed_while_it_waited();

// ---- opening and closing -----------------------------------------------------------------------------

// "the server did not answer within {} seconds", retriable. Each connect step
// races a timer of the configured time-out plus kConnectGrace, so that the
// driver's own timer (the configured time-out) and its more specific message
// win; the bound only catches a driver that does not keep its own time.
AppError connect_timeout_error(std::chrono::seconds timeout);

// The connect path of a session and of a connection test: tunnel (when the
// configuration has a jump host), forwarded stream, the driver's connect.
struct TunnelSecrets {
  std::optional<secrets::SecretText> jump_password;
  std::optional<secrets::SecretText> key_passphrase;
};
Answer<std::shared_ptr<Tunnel>> open_connection_tunnel(Registry registry, const ConnectionConfig& config,
                                                       TunnelSecrets secrets);
Answer<std::unique_ptr<driver::DriverConnection>> open_driver_connection(
    Registry registry, std::shared_ptr<const ConnectionConfig> config, std::shared_ptr<Tunnel> tunnel,
    std::string application_name, std::optional<secrets::SecretText> password, bool meta, bool confined = false);

// Where opening finds the saved connection, the settings and the vault.
struct OpenServices {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<const secrets::SecretsHandle> secrets;
};

Answer<SessionInfo> open_database_session(Registry registry, OpenServices services, std::string connection_id,
                                          std::optional<GivenPassword> given, bool force_read_only,
                                          bool for_device = false);
// Closes one session; a missing one is no failure.
Answer<void> close_sessions(Registry registry, std::string session);
boost::asio::awaitable<void> close_session_connection(rt::Clock& clock, SharedHandle handle);
Answer<std::vector<SessionInfo>> list_open_sessions(Registry registry);
// Opens one connection from a configuration, closes it again, keeps nothing.
Answer<void> test_connection_config(Registry registry, ConnectionConfig config,
                                    std::optional<secrets::SecretText> password, TunnelSecrets tunnel_secrets);

// Puts the connection first in "recent.connections" (blocking).
qv::Result<void, AppError> note_recent_connection(store::Store& store, const std::string& connection_id);

// ---- reads through the catalogue connection ---------------------------------------------------------------

// What the catalogue cache asks of the sessions (the cache itself keeps the
// levels; it lives beside the catalogue code).
class StructureReader {
 public:
  virtual ~StructureReader() = default;
  virtual Answer<std::vector<driver::TreeNode>> read_tree_level(std::string session, driver::ObjectPath path) = 0;
  virtual Answer<std::vector<driver::OutlineRelation>> read_outline(std::string session, driver::ObjectPath schema) = 0;
  virtual Answer<std::vector<driver::TreeNode>> search_object_names(std::string session, std::string needle,
                                                                    std::uint32_t limit) = 0;
};
// The registry's own reader.
std::shared_ptr<StructureReader> structure_reader(Registry registry);

// What closing a session asks of the catalogue cache.
class CatalogForget {
 public:
  virtual ~CatalogForget() = default;
  // Drops every level and outline kept under the session's id.
  virtual qv::Result<void, AppError> forget_connection_catalog(const std::string& session) = 0;
};
Answer<void> close_open_session(Registry registry, CatalogForget* cache, std::string session);

Answer<std::vector<driver::ServerSession>> read_server_sessions(Registry registry, std::string session);
Answer<bool> cancel_server_session(Registry registry, std::string session, std::string address);
Answer<bool> end_server_session(Registry registry, std::string session, std::string address);
Answer<driver::QueryPlan> explain_statement(Registry registry, std::string session, std::string sql, bool analyse);
// What the server records as depending on an object (narrowed to `column`
// by the driver), asked on the catalogue connection; at most kUsageListLimit.
Answer<std::vector<driver::Usage>> read_object_usages(Registry registry, std::string session, driver::ObjectPath path,
                                                      std::optional<std::string> column);
// An enumeration's labels or a composite type's fields, in the server's order.
Answer<std::vector<std::string>> read_type_members(Registry registry, std::string session, driver::ObjectPath path);

// ---- changes of structure ---------------------------------------------------------------

// A change of structure: the statements it would send (nothing is sent, so
// the catalogue connection renders it without waiting for a running
// statement; a read-only connection previews too), and the change applied
// on the working connection, as a console statement is, inside whatever
// transaction the person holds there. Both refuse a session whose driver
// cannot change structure before its driver is asked; the apply also
// refuses a read-only connection before anything is sent.
//
// The apply runs a begun request, claimed as a statement's is: its cancel
// stops the wait for the connection at once and is handed to the driver,
// which stops the change on the server where it can. A stop waits
// kStopGrace for the server's own answer (the report of a change it made
// in that moment, or its word that it stopped it); past it the request
// answers Cancelled and the change is left running on its connection, told
// when it ends (wait_for_stopped_statement with the request). Closing the
// session ends it on the server as it ends a statement. `landed` is called
// once the change went through, also when that was after its request was
// answered; never for a change that did not.
Answer<std::vector<std::string>> preview_structure_change(Registry registry, std::string session,
                                                          driver::DdlChange change);
Answer<driver::DdlReport> apply_structure_change(Registry registry, std::string session, std::string request,
                                                 driver::DdlChange change, std::function<void()> landed = {});

// ---- the schemas of a comparison -----------------------------------------------------------

// One schema read whole by its session's driver on the catalogue connection,
// holding that connection's lock for the driver call only. Refuses a driver
// that reads no snapshot before anything is asked of it.
Answer<SchemaSnapshot> read_schema_snapshot(Registry registry, std::string session, driver::ObjectPath path);

// The server's description of the relation at `path`: its own entry in the
// snapshot of the nearest ancestor of the path that the driver takes a
// snapshot of (the depth of a schema's address differs by kind: a section
// folder may stand between schema and relation). None when the kind reads no
// snapshot or the relation is not in it.
boost::asio::awaitable<std::optional<SnapshotTable>> describe_relation(Registry registry, std::string session,
                                                                       driver::ObjectPath path);

struct SchemaSide {
  std::string session;
  driver::ObjectPath path;
};
struct SnapshotPair {
  SchemaSnapshot left;
  SchemaSnapshot right;
};
// Both sides read together. The first failure answers at once with that
// read's error: the other read is abandoned where it stands (queued for its
// lock or inside its driver call) and its lock, if taken, released. One
// session on both sides queues the two reads on its one catalogue lock.
Answer<SnapshotPair> read_schema_snapshots(Registry registry, SchemaSide left, SchemaSide right);
// The driver's diagram of the schema at `path`, asked on the catalogue
// connection under its lock; a driver that declares no relationships between
// tables is refused before it is asked. Stubs and the size limit are the
// caller's.
Answer<driver::Diagram> read_schema_diagram(Registry registry, std::string session, driver::ObjectPath path);

}  // namespace qv::session
