// The Snowflake DriverConnection, its login and the statement request that
// every operation sends through. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "qv/driver-snowflake/snowflake.h"
#include "qv/http/client.h"
#include "qv/runtime/cancel.h"

namespace qv::driver::snowflake {

// What a successful login leaves: fixed then, shared by the connection and
// every statement still running on it.
struct SnowflakeLogin {
  rt::Runtime& rt;
  std::string base;
  std::string token;
  std::string database;
  std::shared_ptr<http::Client> http;
};

// One statement: the reading of its inline result, or the error. A reply
// that says the statement is still running is followed to its result's
// address until the result comes or `cancel` fires.
boost::asio::awaitable<Result<RowsetReading, AppError>> post_statement(
    std::shared_ptr<const SnowflakeLogin> login, std::string statement, rt::CancelSignal cancel = rt::CancelSignal::none());

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<const SnowflakeLogin> login,
                                              const StatementRequest& request, std::string statement);

class SnowflakeConnection final : public DriverConnection {
 public:
  explicit SnowflakeConnection(std::shared_ptr<const SnowflakeLogin> login) : login_(std::move(login)) {}

  Capabilities capabilities() const override;
  std::optional<ServerVariant> variant() const override { return std::nullopt; }
  std::optional<std::string> release() const override { return std::nullopt; }
  Answer<std::optional<std::string>> database_bytes() override;
  bool is_closed() const override { return closed_; }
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
  std::shared_ptr<const SnowflakeLogin> login_;
  std::atomic<bool> closed_{false};
};

Answer<std::unique_ptr<DriverConnection>> open_snowflake(rt::Runtime& rt, const ConnectRequest& request,
                                                          std::optional<Transport> transport);

}  // namespace qv::driver::snowflake
