// The MongoDB DriverConnection. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client.h"
#include "qv/driver/refusal.h"
#include "qv/driver/driver.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::mongo {

class MongoConnection final : public DriverConnection {
 public:
  MongoConnection(std::string database, std::string instance_name, std::shared_ptr<const ClientPool> client,
                  bool standalone)
      : database_(std::move(database)),
        instance_name_(std::move(instance_name)),
        client_(std::move(client)),
        standalone_(standalone) {}

  Capabilities capabilities() const override;
  std::optional<ServerVariant> variant() const override { return std::nullopt; }
  std::optional<std::string> release() const override { return std::nullopt; }
  Answer<std::optional<std::string>> database_bytes() override;
  bool is_closed() const override { return closed_.load(std::memory_order_relaxed); }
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
  Answer<DdlReport> execute_ddl(DdlChange change) override;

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

AppError refuse(std::string_view phrase);

struct OpenSettings;
Answer<std::unique_ptr<DriverConnection>> open_mongo(const ConnectRequest& request, std::optional<Transport> transport);

}  // namespace qv::driver::mongo
