// The PostgreSQL DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "pq.h"
#include "qv/driver-postgres/postgres.h"
#include "qv/driver/cancel_fence.h"
#include "qv/driver/offered.h"
#include "qv/driver/refusal.h"
#include "qv/runtime/runtime.h"
#include "qv/sqltext/editability.h"

namespace qv::driver::postgres {

struct ChannelTls;

// What a cancel request needs besides the server process's key: the TLS the
// connection was opened with, and the road to the server: through the jump
// host's redialer, or directly to the address the connection reached.
struct CancelRoute {
  std::shared_ptr<const ChannelTls> tls;  // none: in the clear
  std::shared_ptr<Redialer> redialer;     // present exactly for a tunnelled connection
  std::string address;                    // direct only
  std::uint16_t port = 0;
};

class PostgresConnection final : public DriverConnection {
 public:
  PostgresConnection(rt::Runtime& rt, pq::Conn conn, std::shared_ptr<pq::NoticeList> notices, PostgresFlavour flavour,
                     std::optional<std::string> release, CancelRoute route, std::chrono::seconds connect_timeout);
  ~PostgresConnection() override;

  Capabilities capabilities() const override;
  std::optional<ServerVariant> variant() const override;
  std::optional<std::string> release() const override;
  Answer<std::optional<std::string>> database_bytes() override;
  bool is_closed() const override;
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<SettingPair>> read_settings() override;
  Answer<void> write_settings(std::vector<SettingPair> settings) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<OutlineRelation>> outline(ObjectPath schema) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<Editability> editability(std::string sql) override;
  Answer<EditReport> write_edits(const EditRequest& request) override;
  Answer<std::vector<std::string>> render_edits(std::string sql, EditSet set) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<std::optional<InsertTarget>> insert_script(std::string sql) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<LoadTotals> load(const TableLoadRequest& request) override;
  Answer<Diagram> diagram(ObjectPath schema) override;
  Answer<std::vector<Usage>> usages(ObjectPath object, std::optional<std::string> column) override;
  Answer<std::vector<std::string>> type_members(ObjectPath type) override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;
  Answer<std::vector<std::string>> render_ddl(DdlChange change) override;
  Answer<DdlReport> execute_ddl(DdlChange change, rt::CancelSignal cancel) override;
  boost::asio::awaitable<bool> settle() override;
  bool cancel_on_its_way() const override;

  // Used by the result stream.
  PGconn* raw() const { return conn_.get(); }
  const std::shared_ptr<pq::NoticeList>& notices() const { return notices_; }
  // Marks an abandoned answer that the next operation reads off first.
  void mark_busy() { busy_ = true; }
  // Sends a cancel for the statement running now (an abandoned read).
  void cancel_running();
  // Owns the notice receiver's handle once the connection exists.
  void adopt_notice_hook(std::weak_ptr<pq::NoticeList>* hook);
  // A connection of a read-only configuration: the server session is kept
  // read-only before every statement (see keep_session_facts).
  void set_read_only(bool on) { read_only_ = on; }
  // Marked read-only while open: from the next statement on, as if opened so
  // (default_transaction_read_only set again before each, a read-write
  // transaction left open refused until it ends).
  void keep_read_only_from_now() override { read_only_ = true; }
  // A connection opened for a device on the network: each statement's calls
  // are checked against the catalogue first (check_device_calls), and on a
  // read-only one each statement runs in a read-only transaction of its own
  // that is rolled back once its answer has ended, so that no request of the
  // device leaves the session's settings other than it found them.
  void set_confined(bool on) { confined_ = on; }
  // Rolls back the transaction a device's statement ran in, when one is open.
  boost::asio::awaitable<void> end_device_transaction();
  // Once a statement's answer has ended: a device's transaction rolled back,
  // and a read-only session's advisory locks let go of.
  boost::asio::awaitable<void> end_read_only_statement();

 private:
  boost::asio::awaitable<std::optional<AppError>> ready();
  // Before a statement of the person's: the facts this program's own text
  // reading relies on are set again on the server, whatever an earlier
  // statement changed (standard_conforming_strings on; a read-only session's
  // default_transaction_read_only on, and no read-write transaction open).
  boost::asio::awaitable<std::optional<AppError>> keep_session_facts(std::string_view sql);
  Answer<std::vector<ColumnMeta>> describe_statement(const std::string& sql);
  // The refusal of a device's statement that reaches a function the
  // database's own users defined, or one that acts outside the transaction.
  boost::asio::awaitable<std::optional<AppError>> check_device_calls(const sqltext::ConsoleStatement& statement);
  // Whether a device's statements run in a transaction of their own.
  bool contains_device_statements() const { return confined_ && read_only_; }
  Answer<TxStatus> read_transaction_state();

 public:
  // A commit of an open transaction is about to go: the transaction's id is
  // read first, so that if the connection is lost before the answer, a new
  // connection can ask the server what became of it. Nothing is read for a
  // failed transaction, whose commit is a rollback whatever happens.
  boost::asio::awaitable<std::optional<AppError>> note_commit(std::string_view sql);
  bool commit_in_flight() const { return commit_.has_value(); }
  void commit_answered() { commit_.reset(); }
  // The failure a commit in flight ended with. When the connection was lost
  // it is replaced by what the server says of the transaction: committed,
  // rolled back, or a sentence that nothing could tell.
  boost::asio::awaitable<AppError> commit_failure(AppError failure);

 private:
  struct CommitInFlight {
    bool askable = false;            // this server can say later what became of a transaction
    std::optional<std::string> xid;  // none: the transaction had written nothing
    int pid = 0;                     // the server process the commit went to
  };
  std::optional<CommitInFlight> commit_;
  // Grid editing: the facts of one relation and the editability of a statement's result.
  Answer<sqltext::PgRelationFacts> read_edit_facts(std::uint32_t oid, const FactsSwitches& switches);
  Answer<Editability> resolve_edit_relation(const std::string& sql, const FactsSwitches& switches);
  // The closed check, the resolution and the row checks write_edits and render_edits share.
  Answer<EditableResult> editable_for(const std::string& sql, const EditSet& set);
  // The columns of the set's compared cells whose type has no equality operator.
  Answer<std::vector<std::uint32_t>> text_compared_columns(const EditableResult& result, const EditSet& set);
  Answer<EditReport> apply_edit_rows(const EditableResult& result, const EditSet& set,
                                     const std::vector<std::uint32_t>& text_compared,
                                     std::optional<AppError>& loop_error);
  Answer<std::int32_t> own_pid();
  void start_cancel_watch(rt::CancelSignal request_cancel, rt::CancelSignal end);
  static boost::asio::awaitable<void> cancel_watch(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                   std::shared_ptr<CancelFence> fence,
                                                   std::shared_ptr<const CancelRoute> route,
                                                   std::chrono::seconds connect_timeout,
                                                   rt::CancelSignal request_cancel, rt::CancelSignal end);
  static boost::asio::awaitable<void> abandon_cancel(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                     std::shared_ptr<const CancelRoute> route,
                                                     std::chrono::seconds connect_timeout,
                                                     std::shared_ptr<CancelFence::Token> token,
                                                     std::shared_ptr<CancelFence> fence);
  static boost::asio::awaitable<void> send_cancel(rt::Runtime& rt, std::shared_ptr<PGcancel> handle, int pid,
                                                  std::shared_ptr<const CancelRoute> route,
                                                  std::chrono::seconds connect_timeout,
                                                  std::shared_ptr<CancelFence> fence);
  static std::optional<std::uint32_t> cancel_key(PGcancel* c, int pid);
  AppError refuse(std::string_view phrase) const;

  rt::Runtime& rt_;
  pq::Conn conn_;
  std::shared_ptr<pq::NoticeList> notices_;
  PostgresFlavour flavour_;
  std::optional<std::string> release_;
  std::shared_ptr<const CancelRoute> route_;
  std::chrono::seconds connect_timeout_;
  std::shared_ptr<CancelFence> fence_;
  bool busy_ = false;
  // Written without the connection's lock by keep_read_only_from_now.
  std::atomic<bool> read_only_{false};
  bool confined_ = false;
  // A statement of a read-only session has run since its advisory locks
  // were last let go of.
  bool may_hold_locks_ = false;
  // The last device check that found nothing to refuse, with what its answer
  // depends on: the names it was asked about, the schemas the session
  // searches and the server's snapshot it was taken under (see
  // check_device_calls). A page of a paged read asks the same again.
  struct DeviceCheckPassed {
    std::string calls, chains, operators;
    std::string schemas, snapshot;
  };
  std::optional<DeviceCheckPassed> device_check_passed_;
  // The server could not tell its snapshot: every check runs in full.
  bool no_snapshot_ = false;
  std::weak_ptr<pq::NoticeList>* notice_hook_ = nullptr;
};
static_assert(offers_its_duties<PostgresConnection>(DbKind::Postgres));

// Opens one connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_postgres(rt::Runtime& rt, const ConnectRequest& request,
                                                        std::optional<Transport> transport);

// The catalogue's readers run on this connection through its runner.
#define QV_CATALOG_RUNNER(run)                                   \
  if (!conn_ || is_closed()) co_return err(connection_closed()); \
  if (auto e = co_await ready()) co_return err(*e);              \
  auto run = catalog_runner(*this);                              \
  if (!run) co_return err(connection_closed())

}  // namespace qv::driver::postgres
