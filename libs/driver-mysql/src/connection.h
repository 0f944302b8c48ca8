// The MySQL DriverConnection: the probed product and release, a closed flag,
// and one asynchronous lock over the slot that holds the client connection.
// Every operation that talks to the server holds the lock for its whole work.
// Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "client.h"
#include "qv/driver-mysql/mysql.h"
#include "qv/driver/offered.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::mysql {

// The lock and the slot it guards; shared with a statement reader that
// outlives the call that started it.
struct ClientSlot {
  rt::AsyncMutex lock;
  std::unique_ptr<client::Connection> connection;
};

// The held lock and the connection under it.
struct Locked {
  rt::AsyncMutex::Guard guard;
  std::shared_ptr<ClientSlot> slot;
  client::Connection& c() const { return *slot->connection; }
};

// What a connection keeps up around each text of the person's. On a
// read-only configuration: the session's read-only transactions, set again
// before the text (a stored function may have run SET SESSION TRANSACTION
// READ WRITE in an earlier one), and no named lock left held after it
// (GET_LOCK inside a function outlasts the statement). On a connection opened
// for a device on the network: the text calls no stored function and none
// that acts outside the transaction.
struct TextGuard {
  bool configured = false;  // the connection is marked read-only
  bool session = false;     // and its server took "set session transaction read only"
  bool device = false;      // opened for a device on the network
};

// Before a text: a device's calls checked, and the session made read-only
// again. A failure is answered for the text, which is then not sent.
boost::asio::awaitable<std::optional<AppError>> keep_read_only(client::Connection& c, TextGuard guard,
                                                               std::string_view sql);
// After a text: every named lock of the session let go; never fails.
boost::asio::awaitable<void> let_go_of_locks(client::Connection& c, TextGuard guard);

class MysqlConnection final : public DriverConnection {
 public:
  MysqlConnection(rt::Runtime& rt, std::unique_ptr<client::Connection> c, Flavour flavour,
                  std::optional<std::string> release);
  ~MysqlConnection() override;

  Capabilities capabilities() const override { return flavour_capabilities(flavour_); }
  std::optional<ServerVariant> variant() const override { return flavour_variant(flavour_); }
  std::optional<std::string> release() const override { return release_; }
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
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
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

  Flavour flavour() const { return flavour_; }
  void set_guard(TextGuard guard) { guard_ = guard; }
  // Marked read-only while open: every later text is sent after "set session
  // transaction read only", as on a connection opened read-only, and the
  // server is told before the first of them to take one statement per text,
  // as that connection chose when it connected.
  void keep_read_only_from_now() override { marked_read_only_ = true; }

 private:
  // The closed flag, then the lock, then the slot.
  boost::asio::awaitable<Result<Locked, AppError>> lock_client();
  AppError refuse(std::string_view phrase) const;
  Answer<TableFacts> read_table_facts(client::Connection& c, const std::string& sql);
  Answer<std::pair<TableFacts, EditableResult>> editable_for(client::Connection& c, const std::string& sql,
                                                             const EditSet& set);
  Answer<bool> kill(std::string address, std::vector<std::string> own_ids, std::string_view verb);

  rt::Runtime& rt_;
  std::shared_ptr<ClientSlot> slot_;
  Flavour flavour_;
  std::optional<std::string> release_;
  std::atomic<bool> closed_{false};
  TextGuard guard_;
  // Written without the connection's lock by keep_read_only_from_now.
  std::atomic<bool> marked_read_only_{false};
  // The guard a text is sent under now.
  TextGuard text_guard() const {
    TextGuard g = guard_;
    if (marked_read_only_) g.configured = g.session = true;
    return g;
  }
};
static_assert(offers_its_duties<MysqlConnection>(DbKind::Mysql));

// Adds to the session's sql_mode the flags it lacks. Answers the mode to put
// back afterwards, or nothing when it was left as it was (it held them all,
// or the server has no such setting, as some of the kind's relatives).
boost::asio::awaitable<std::optional<std::string>> add_sql_mode_flags(client::Connection& c,
                                                                      std::initializer_list<std::string_view> flags);

// A text the session would read otherwise than this program: a backslash
// before a quote, in a session whose sql_mode holds NO_BACKSLASH_ESCAPES (or
// in a text that may set it). The program's statement classes and the
// grid's conditions are read with backslash escapes, so such a text is
// refused before it is sent. None when both read it alike.
std::optional<AppError> refuse_misread(const client::Connection& c, std::string_view sql);

// Opens one connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_mysql(rt::Runtime& rt, const ConnectRequest& request,
                                                     std::optional<Transport> transport);

// The client's failure as the catalogue operations answer it.
inline AppError app_error(const ClientFailure& f) { return to_app_error(f); }

}  // namespace qv::driver::mysql
