// The Trino DriverConnection and the client record every request of it
// shares. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "qv/driver-trino/trino.h"
#include "qv/http/client.h"

namespace qv::driver::trino {

// Fixed when the connection opens; shared by the connection and every
// statement still running on it, which outlive its close.
struct TrinoClient {
  rt::Runtime& rt;
  std::string base_address;
  HeaderList headers;  // the same on every request, Authorization included
  std::shared_ptr<http::Client> http;
};

// A failure of the HTTP client as the person's error: 401 and 403 ask for a
// password, TLS failures keep their wording, the rest is a Connection error.
AppError http_failure(const http::Error& e);

// One response read as a page: a failing status, a body that breaks off or
// a body that is not one JSON document are the statement's error.
boost::asio::awaitable<Result<Json, AppError>> fetch_page(http::Response response);

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<const TrinoClient> client,
                                              const StatementRequest& request, std::string statement);

class TrinoConnection final : public DriverConnection {
 public:
  explicit TrinoConnection(std::shared_ptr<const TrinoClient> client) : client_(std::move(client)) {}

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
  std::shared_ptr<const TrinoClient> client_;
  std::atomic<bool> closed_{false};
};

Answer<std::unique_ptr<DriverConnection>> open_trino(rt::Runtime& rt, const ConnectRequest& request,
                                                      std::optional<Transport> transport);

}  // namespace qv::driver::trino
