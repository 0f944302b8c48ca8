// The MongoDB DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client.h"
#include "qv/driver/offered.h"
#include "qv/driver/refusal.h"
#include "qv/driver/driver.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::mongo {

class MongoConnection final : public DriverConnection {
 public:
  MongoConnection(std::string database, std::string instance_name, std::shared_ptr<const ClientPool> client,
                  bool standalone)
      : DriverConnection(DbKind::Mongo),
        database_(std::move(database)),
        instance_name_(std::move(instance_name)),
        client_(std::move(client)),
        standalone_(standalone) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_.load(std::memory_order_relaxed); }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::optional<PlanEstimate>> estimate(std::string sql) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<OutlineRelation>> outline(ObjectPath schema) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<TxStatus> transaction_state() override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids) override;

 private:
  bool closed() const { return closed_.load(std::memory_order_relaxed); }
  // Runs a command of the tree, the plans or the sessions list: the reply,
  // or the command-error conversion of its failure.
  Answer<BsonPtr> run_catalogue_command(std::string database, BsonPtr command);
  Answer<std::vector<TreeNode>> collections_level(const std::string& database, bool include_system);

  std::string database_;
  std::string instance_name_;
  std::shared_ptr<const ClientPool> client_;
  bool standalone_ = true;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<MongoConnection>(DbKind::Mongo));

struct OpenSettings;
Answer<std::unique_ptr<DriverConnection>> open_mongo(const ConnectRequest& request, std::optional<Transport> transport);

}  // namespace qv::driver::mongo
