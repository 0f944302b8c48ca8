// The Redis DriverConnection: two sockets to one server, the console's and
// the catalogue's, each in a slot behind a lock of its own. Private to this
// library.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qv/driver-redis/redis.h"
#include "qv/driver/offered.h"
#include "qv/runtime/async_mutex.h"

namespace qv::driver::redis {

// One socket's slot: present from the open until close takes it.
struct Slot {
  rt::AsyncMutex lock;
  std::optional<resp3::Connection> connection;
};

class RedisConnection final : public DriverConnection {
 public:
  RedisConnection(resp3::Connection console, resp3::Connection catalogue, std::vector<std::string> own_ids);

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

 private:
  Answer<std::unique_ptr<ResultStream>> run_line(std::string request_id,
                                                 std::shared_ptr<const sqltext::ConsoleStatement> line, bool whole);
  Answer<std::unique_ptr<ResultStream>> read_key(std::string request_id, ObjectPath path, bool whole);
  // The catalogue slot's lock with its connection present, or "this
  // connection is closed".
  boost::asio::awaitable<Result<rt::AsyncMutex::Guard, AppError>> lock_catalogue();

  friend void when_key_typed(DriverConnection& c, std::function<void(const std::string& key)> hook);

  Slot console_;
  Slot catalogue_;
  std::function<void(const std::string& key)> key_typed_;
  std::vector<std::string> own_ids_;
  std::atomic<bool> closed_{false};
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
