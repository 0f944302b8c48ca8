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

class RedisConnection final : public DriverConnection {
 public:
  RedisConnection(rt::Runtime& rt, resp3::Connection console, resp3::Connection catalogue,
                  std::optional<std::string> console_id, std::vector<std::string> own_ids);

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
  // can never reach the next blocking command.
  boost::asio::awaitable<bool> settle() override;
  // A cancel unblocks the command from the catalogue socket and reads the
  // reply it still sends (blocking.cpp): what it popped is its answer.
  bool answers_its_cancel() const override { return true; }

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

  friend void when_key_typed(DriverConnection& c, std::function<void(const std::string& key)> hook);
  friend void when_unblocking(DriverConnection& c, std::function<void()> hook);
  friend void use_clock(DriverConnection& c, rt::Clock& clock);

  Slot console_;
  Slot catalogue_;
  std::function<void(const std::string& key)> key_typed_;
  std::vector<std::string> own_ids_;
  std::atomic<bool> closed_{false};
  rt::Runtime& rt_;
  rt::Clock* clock_;
  // Fired by close: a blocking command still waiting is unblocked.
  rt::CancelSignal closing_;
  std::function<void()> unblocking_;
  // Guarded by facts_: what the blocking road learns and shares.
  std::mutex facts_;
  // The console socket's id on the server, which CLIENT UNBLOCK names.
  std::optional<std::string> console_id_;
  // A handle on the catalogue socket that unblocks a blocking command from
  // beside it; close drops it with the slot's, and a command still running
  // holds its own clone until it is unblocked.
  std::optional<resp3::Connection> unblocker_;
  // Whether the server's command table calls a command this program does
  // not know blocking, by lower-case name.
  std::map<std::string, bool> server_blocking_;
  // Fired when the last blocking command's reply is in.
  rt::CancelSignal last_blocked_ = rt::CancelSignal::none();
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
