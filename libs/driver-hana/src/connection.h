// The SAP HANA DriverConnection and the shared record its statement tasks
// and cancel watchers hold. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "qv/driver-hana/hana.h"
#include "qv/driver/offered.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::hana {

namespace wire = qv::hana;

// Fixed when the connection opens; shared by the connection, its statement
// tasks and its cancel watchers, and let go with the last of them.
struct HanaShared {
  rt::Runtime& rt;
  std::shared_ptr<const wire::HanaConnector> connector;
  wire::ConnectParams params;  // for a further connection with the same settings
  std::shared_ptr<wire::HanaClient> client;
  std::uint32_t server_connection_id = 0;
};

using CellRow = std::vector<std::optional<std::string>>;

// All rows of one of the driver's own statements, each value as its cell.
boost::asio::awaitable<Result<std::vector<CellRow>, AppError>> query_rows(std::shared_ptr<HanaShared> shared,
                                                                          std::string statement);
// One value as its cell; a LOB is read to its end first.
boost::asio::awaitable<std::optional<std::string>> hana_cell(wire::HanaClient& client, wire::Value value);

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<HanaShared> shared, const StatementRequest& request,
                                              std::string statement);

Answer<LoadTotals> load_rows(std::shared_ptr<HanaShared> shared, const TableLoadRequest& request);

class HanaConnection final : public DriverConnection {
 public:
  explicit HanaConnection(std::shared_ptr<HanaShared> shared)
      : DriverConnection(DbKind::Hana), shared_(std::move(shared)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<TxStatus> transaction_state() override;
  Answer<TxResult> transaction_verb(TxCommand command) override;
  Answer<LoadTotals> load(const TableLoadRequest& request) override;
  Answer<Diagram> diagram(ObjectPath schema) override;
  Answer<std::vector<Usage>> usages(ObjectPath object, std::optional<std::string> column) override;
  Answer<std::vector<ServerSession>> server_sessions(std::vector<std::string> own_ids) override;
  Answer<std::vector<std::string>> own_session_ids() override;
  Answer<bool> cancel_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<bool> end_session(std::string address, std::vector<std::string> own_ids) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  // The shared record, or none once closed.
  std::shared_ptr<HanaShared> live() const { return closed_ ? nullptr : shared_; }
  std::shared_ptr<HanaShared> shared_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<HanaConnection>(DbKind::Hana));

Answer<std::unique_ptr<DriverConnection>> open_hana(rt::Runtime& rt,
                                                    std::shared_ptr<const wire::HanaConnector> connector,
                                                    const ConnectRequest& request, std::optional<Transport> transport);

AppError closed_error();

// A compared name as a text literal, single quotes doubled.
std::string literal(std::string_view name);
// DECIMAL(l, s), the four character types with (l), every other type alone.
std::string column_type_text(const std::optional<std::string>& type, const std::optional<std::string>& length,
                             const std::optional<std::string>& scale);
// The upper-cased needle with \, % and _ escaped, between % as a literal,
// and " escape '\'".
std::string search_pattern(std::string_view needle);
std::string usages_statement(std::string_view schema, std::string_view relation,
                             const std::optional<std::string>& column);

}  // namespace qv::driver::hana
