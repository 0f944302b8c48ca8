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
#include "qv/driver/offered.h"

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
  explicit ClickhouseConnection(std::shared_ptr<ChClient> client)
      : DriverConnection(DbKind::Clickhouse), client_(std::move(client)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<QueryPlan> explain(std::string sql, bool analyse) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<DumpPlan> dump_plan(ObjectPath node) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  std::shared_ptr<ChClient> client_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<ClickhouseConnection>(DbKind::Clickhouse));

// The failure every operation answers once the connection is closed.
AppError closed_error();

// The statement road: a stream fed by a reader task of its own, on a
// strand over `caller`'s executor.
std::unique_ptr<ResultStream> start_statement(std::shared_ptr<ChClient> client, const StatementRequest& request,
                                              std::string text, const boost::asio::any_io_executor& caller);

// Opens a connection (the body of the driver's open_connection).
Answer<std::unique_ptr<DriverConnection>> open_clickhouse(rt::Runtime& rt, const ConnectRequest& request,
                                                          std::optional<Transport> transport);

}  // namespace qv::driver::clickhouse
