// The ClickHouse DriverConnection and the thin layer over the HTTP client
// that its operations share. Private to this library.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/driver-clickhouse/clickhouse.h"

namespace qv::driver::clickhouse {

// The configured client: fixed at open, shared by the connection and every
// operation running on it.
struct ChClient {
  rt::Runtime& rt;
  ClientSetup setup;
  std::shared_ptr<http::Client> http;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// A statement's whole answer in a format, or the client's failure.
boost::asio::awaitable<http::HttpResult<std::string>> fetch_body(std::shared_ptr<ChClient> client,
                                                                 std::string_view format, std::string statement,
                                                                 Params params = {});
// A catalogue statement's rows of exactly `width` cells.
Answer<std::vector<CatalogRow>> fetch_catalog_rows(std::shared_ptr<ChClient> client, std::string_view statement,
                                                   Params params, std::size_t width);

class ClickhouseConnection final : public DriverConnection {
 public:
  explicit ClickhouseConnection(std::shared_ptr<ChClient> client) : client_(std::move(client)) {}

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
  std::shared_ptr<ChClient> client_;
  std::atomic<bool> closed_{false};
};

// The statement road: a stream fed by a reader task of its own, on a
// strand over `caller`'s executor.
std::unique_ptr<ResultStream> start_statement(std::shared_ptr<ChClient> client, const StatementRequest& request,
                                              std::string text, const boost::asio::any_io_executor& caller);

// Opens a connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_clickhouse(rt::Runtime& rt, const ConnectRequest& request,
                                                           std::optional<Transport> transport);

}  // namespace qv::driver::clickhouse
