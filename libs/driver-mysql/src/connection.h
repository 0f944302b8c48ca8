// The MySQL DriverConnection: the probed product and release, a closed flag,
// and one asynchronous lock over the slot that holds the client connection.
// Every operation that talks to the server holds the lock for its whole work.
// Private to this library.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "client.h"
#include "qv/driver-mysql/mysql.h"
#include "qv/driver/cancel_fence.h"
#include "qv/driver/offered.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/runtime.h"
#include "qv/secrets/secret_text.h"
#include "qv/tunnel/tls.h"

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

// How a client connection of this driver reaches its server: every option
// but the login is set on the handle by new_client, and connect_client logs
// in. The working connection and the short one that stops its statement
// take the same road.
struct ClientRoad {
  std::string dial;  // the address resolved at open, or the name when a certificate is checked against it
  std::uint16_t port = 0;
  std::string user;
  std::optional<qv::secrets::SecretText> password;
  tls::TlsPathForm tls;
  std::chrono::seconds connect_timeout{10};
};

// A libmariadb handle in non-blocking mode with every option of this driver
// set (none read from the environment or an option file); none when the
// library could not make one.
std::unique_ptr<client::Connection> new_client(const ClientRoad& road);
// Logs in along the road before the deadline; none when it passed first.
boost::asio::awaitable<std::optional<Result<void, ClientFailure>>> connect_client(client::Connection& c,
                                                                                  const ClientRoad& road,
                                                                                  const char* database,
                                                                                  unsigned long flags,
                                                                                  client::Clock::time_point deadline);
// The server's number for a statement that a kill stopped (ER_QUERY_INTERRUPTED).
inline constexpr unsigned kQueryInterrupted = 1317;

// Stops the statement running on a connection the way the server's own
// client does on Ctrl+C: "kill query" with the working connection's thread
// id, from a second, short connection of its own along the same road. A
// kill names a thread, not a statement, and stops whatever that thread runs
// when it arrives: the fence stays entered from the moment a kill is
// decided until the server answered it (or it is known never to have gone
// out), and nothing more is sent on the working connection meanwhile.
class Killer {
 public:
  // No road: the server is not one a kill is known to stop this way, and a
  // cancel sends nothing.
  Killer(rt::Runtime& rt, std::shared_ptr<const ClientRoad> road, std::uint64_t thread_id);
  ~Killer();
  Killer(const Killer&) = delete;
  Killer& operator=(const Killer&) = delete;

  // Armed for one statement, from its text going out until its reading has
  // ended: a cancel raised meanwhile sends one kill. Dropped or disarmed, a
  // later cancel sends nothing.
  class Armed {
   public:
    Armed() = default;
    Armed(Armed&&) noexcept = default;
    Armed& operator=(Armed&&) = delete;
    ~Armed() { disarm(); }
    void disarm();
    struct State {
      std::mutex m;
      bool ended = false;   // the statement's reading ended
      bool killed = false;  // its kill was sent
    };

   private:
    friend class Killer;
    std::shared_ptr<State> state_;
    rt::CancelSignal::Registration on_cancel_;
  };
  Armed arm(const rt::CancelSignal& cancel);

  CancelFence& fence() const { return *fence_; }
  // The connection closes: a kill still on its way is given up, since
  // nothing more goes over the working connection.
  void closing() const { closing_.cancel(); }
  // The working connection is dropped without close while a statement of
  // its still runs: the server session is ended ("kill connection"), as the
  // server's own client does on a second Ctrl+C, so that the server stops
  // what a kill query could not (a loop whose sleep swallows the kill)
  // rather than run it on for a client that is gone.
  void given_up();

 private:
  rt::Runtime& rt_;
  std::shared_ptr<const ClientRoad> road_;
  std::uint64_t thread_id_ = 0;
  std::shared_ptr<CancelFence> fence_;
  rt::CancelSignal closing_;
  std::mutex m_;
  std::weak_ptr<Armed::State> reading_;  // the statement being read, if any
};

class MysqlConnection final : public DriverConnection {
 public:
  MysqlConnection(rt::Runtime& rt, std::unique_ptr<client::Connection> c, Flavour flavour,
                  std::optional<std::string> release, std::shared_ptr<Killer> killer);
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
  // A kill sent for an earlier statement must have been answered before
  // anything more is sent; one whose fate is unknown leaves nothing to send.
  boost::asio::awaitable<bool> settle() override;
  bool cancel_on_its_way() const override;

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
  std::shared_ptr<Killer> killer_;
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
