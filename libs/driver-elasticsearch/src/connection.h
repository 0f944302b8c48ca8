// The Elasticsearch DriverConnection and the cluster access its operations
// share. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "qv/driver-elasticsearch/elasticsearch.h"

namespace qv::driver::elasticsearch {

// What a successful probe leaves: fixed at open and shared by the connection
// and every request still running on it, so a statement's page task runs on
// after the connection is closed or dropped.
struct ClusterAccess {
  rt::Runtime& rt;
  std::string base;  // "scheme://host:port", no trailing "/"
  std::string user;
  std::string pattern;
  std::optional<std::string> password;
  std::shared_ptr<http::Client> http;
  bool opensearch = false;
};

// The request to `path` (which begins with "/") with the Basic header when
// the access holds a password (an empty one too).
http::Request cluster_request(const ClusterAccess& access, std::string path);

// One catalogue read: GET, the checks of a catalogue reply, the parsed value.
boost::asio::awaitable<Result<Json, AppError>> get_catalogue(std::shared_ptr<const ClusterAccess> access,
                                                             std::string path,
                                                             std::vector<std::pair<std::string, std::string>> params);

// The statement road: a stream fed by a page task of its own.
std::unique_ptr<ResultStream> start_sql_pages(std::shared_ptr<const ClusterAccess> access,
                                              const StatementRequest& request, std::string statement);

class ElasticsearchConnection final : public DriverConnection {
 public:
  explicit ElasticsearchConnection(std::shared_ptr<const ClusterAccess> access) : access_(std::move(access)) {}

  Capabilities capabilities() const override;
  std::optional<ServerVariant> variant() const override;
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
  Answer<std::vector<IndexFields>> read_index_fields();

  std::shared_ptr<const ClusterAccess> access_;
  std::atomic<bool> closed_{false};
};

// Opens a connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_elasticsearch(rt::Runtime& rt, const ConnectRequest& request,
                                                              std::optional<Transport> transport);

}  // namespace qv::driver::elasticsearch
