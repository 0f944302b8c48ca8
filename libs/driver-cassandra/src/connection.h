// The Cassandra DriverConnection and what its operations share. Private to
// this library.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "qv/driver-cassandra/cassandra.h"
#include "qv/driver/offered.h"

namespace qv::driver::cassandra {

class CassandraConnection final : public DriverConnection {
 public:
  CassandraConnection(std::string client_id, cql::Session session)
      : DriverConnection(DbKind::Cassandra), client_id_(std::move(client_id)), session_(std::move(session)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<OutlineRelation>> outline(ObjectPath schema) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<TxStatus> transaction_state() override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;

 private:
  // A copy of the client session, or "this connection is closed". The lock
  // is held only for the copy, never across a request.
  Result<cql::Session, AppError> current_session();

  const std::string client_id_;
  std::mutex session_lock_;
  std::optional<cql::Session> session_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<CassandraConnection>(DbKind::Cassandra));

// The client's failure of a request on an open session. A connection the
// cluster closed or that was lost (or the session closed under it) is the
// connection's failure, retriable, in the client's own sentence, which the
// page says in its language; anything else (the server's refusal, a reply
// that would not read) is a Query error with the client's words.
AppError cql_error(const cql::ClientError& e);

// The one road by which the driver reads the server's own tables: one
// unpaged request, every row decoded, or the client's words as a Query error.
Answer<std::vector<CatalogRow>> run_catalog_query(cql::Session session, std::string text);

// The statement road: a stream of chunks over a paged reading.
Answer<std::unique_ptr<ResultStream>> start_statement(cql::Session session, const StatementRequest& request,
                                                      std::string text);

}  // namespace qv::driver::cassandra
