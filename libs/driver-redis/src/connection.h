// The Redis DriverConnection: two sockets to one server, the console's and
// the catalogue's, each in a slot behind a lock of its own. Private to this
// library.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qv/driver-redis/redis.h"
#include "qv/driver/offered.h"
#include "qv/runtime/async_mutex.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/clock.h"

namespace qv::driver::redis {

// One socket's slot: present from the open until close takes it.
struct Slot {
  rt::AsyncMutex lock;
  std::optional<resp3::Connection> connection;
};

// A socket connected, named and asked for its id on the server.
struct OpenedSocket {
  resp3::Connection connection;
  std::optional<std::string> own_id;
};
// Connects one socket as the open does: the handshake (credentials, TLS,
// the database of `options`) under the connect time-out, then the name and
// the id, whose failures are swallowed.
Answer<OpenedSocket> connect_redis_socket(rt::Runtime& rt, resp3::ConnectOptions options, std::string name);

// How the open reached the server, kept so that a console socket given up
// can be replaced by one alike: the same address, trust, credentials and
// name (the password in its zeroing holder).
struct Reopening {
  resp3::ConnectOptions options;
  std::string name;
};

// A blocking command on its way (blocking.cpp).
struct Blocked;
// Drops the console socket its settling opened and no one took.
void drop_fresh(Blocked& b);

class RedisConnection final : public DriverConnection {
 public:
  RedisConnection(rt::Runtime& rt, OpenedSocket console, OpenedSocket catalogue,
                  std::shared_ptr<const Reopening> reopening);

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<OutlineRelation>> outline(ObjectPath schema) override;
  Answer<TxStatus> transaction_state() override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  void keep_read_only_from_now() override { marked_read_only_ = true; }
  // A blocking command whose line was dropped is still being unblocked by a
  // task of its own: the next operation waits for it, so that its unblock
  // can never reach the next blocking command, and runs on the console
  // socket that task left (a fresh one where it had to let the old go).
  boost::asio::awaitable<bool> settle() override;
  // A cancel unblocks the command from the catalogue socket and reads the
  // reply it still sends (blocking.cpp): what it popped is its answer.
  bool answers_its_cancel() const override { return true; }
  // The console socket's id changes when a fresh socket replaces one let go.
  std::optional<std::vector<std::string>> own_session_ids_now() const override { return own_ids(); }

 private:
  Answer<std::unique_ptr<ResultStream>> run_line(std::string request_id,
                                                 std::shared_ptr<const sqltext::ConsoleStatement> line, bool whole,
                                                 rt::CancelSignal cancel);
  Answer<std::unique_ptr<ResultStream>> read_key(std::string request_id, ObjectPath path, bool whole);
  // The blocking command's wait, or none for a command that answers at once.
  boost::asio::awaitable<std::optional<BlockWait>> wait_of(const std::vector<std::string>& args);
  // The reply of a command the server may block on, waited for as long as
  // it asks; a cancel, a give-up or the close unblocks it on the server first.
  Answer<resp3::Value> blocked_reply(resp3::Connection console, const std::vector<std::string>& args, BlockWait wait,
                                     rt::CancelSignal cancel);
  // The catalogue slot's lock with its connection present, or "this
  // connection is closed".
  boost::asio::awaitable<Result<rt::AsyncMutex::Guard, AppError>> lock_catalogue();
  // Puts the console socket that a blocking command's settling opened in
  // place of the one it let go, once; or, when none could be opened, marks
  // the console gone. Answers that failure, or none.
  boost::asio::awaitable<std::optional<AppError>> take_fresh_console(Blocked& b);
  // The ids of both sockets on the server, console first, each when known.
  std::vector<std::string> own_ids() const;
  // Follows the console socket's database through the lines that change it
  // (SELECT, alone or in a transaction that ran), for a socket opened in
  // its place.
  void follow_database(const std::string& name, const std::vector<std::string>& args, const resp3::Value& reply);

  friend void when_key_typed(DriverConnection& c, std::function<void(const std::string& key)> hook);
  friend void when_unblocking(DriverConnection& c, std::function<void()> hook);
  friend void use_clock(DriverConnection& c, rt::Clock& clock);

  Slot console_;
  Slot catalogue_;
  std::function<void(const std::string& key)> key_typed_;
  std::atomic<bool> closed_{false};
  rt::Runtime& rt_;
  rt::Clock* clock_;
  // Fired by close: a blocking command still waiting is unblocked.
  rt::CancelSignal closing_;
  std::function<void()> unblocking_;
  // Guarded by facts_: what the blocking road learns and shares.
  mutable std::mutex facts_;
  // The console socket's id on the server, which CLIENT UNBLOCK names, and
  // the catalogue socket's.
  std::optional<std::string> console_id_;
  std::optional<std::string> catalogue_id_;
  // How to open a console socket like the first.
  std::shared_ptr<const Reopening> reopening_;
  // The database the console socket is on, and the SELECTs queued in its
  // open transaction: at which place of EXEC's answer, and the database.
  std::int64_t console_database_ = 0;
  std::size_t queued_lines_ = 0;
  std::vector<std::pair<std::size_t, std::int64_t>> queued_selects_;
  // Set when a console socket given up could not be replaced: every later
  // console line answers it, until the session is opened again.
  std::optional<AppError> console_gone_;
  // A handle on the catalogue socket that unblocks a blocking command from
  // beside it; close drops it with the slot's, and a command still running
  // holds its own clone until it is unblocked.
  std::optional<resp3::Connection> unblocker_;
  // Whether the server's command table calls a command this program does
  // not know blocking, by lower-case name.
  std::map<std::string, bool> server_blocking_;
  // The last blocking command: its settled signal fires once its reply is
  // in, and it may hold a fresh console socket to put in place.
  std::shared_ptr<Blocked> last_blocked_;
  // Written without the connection's lock by keep_read_only_from_now.
  std::atomic<bool> marked_read_only_{false};
  // The console socket's MULTI: whether one is open, and whether a line that
  // is no read was queued in it (while the connection could still write).
  std::atomic<bool> in_multi_{false};
  std::atomic<bool> queued_write_{false};
};
static_assert(offers_its_duties<RedisConnection>(DbKind::Redis));

// The client's failure of a command on an open socket. A socket the server
// closed or that was lost is the connection's failure, not the command's:
// AppError Connection, retriable as a connection that could not be reached
// is, so that it reads as the program's own sentence (in the page's
// language) and never as a server's complaint about the line. Anything else
// (an error reply, a reply too slow or unreadable) is AppError Query with
// the client's words.
inline AppError query_error(const resp3::ClientError& e) {
  if (e.kind == resp3::ErrorKind::Io || e.kind == resp3::ErrorKind::Closed) return AppError::connection(e.text, true);
  return AppError::query(e.text);
}

// Opens both sockets (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_redis(rt::Runtime& rt, const ConnectRequest& request,
                                                     std::optional<Transport> transport);

}  // namespace qv::driver::redis
