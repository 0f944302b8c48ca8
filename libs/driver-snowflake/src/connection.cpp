// The operations of a Snowflake connection: statements, the tree, search
// and snapshots.
#include "connection.h"

#include "qv/driver/capabilities.h"
#include "qv/driver/item_stream.h"
#include "qv/driver/refusal.h"

namespace qv::driver::snowflake {

namespace {
AppError closed_error() { return AppError::connection(std::string(kClosed), false); }
}  // namespace

Capabilities SnowflakeConnection::capabilities() const { return kind_capabilities_of(DbKind::Snowflake); }

boost::asio::awaitable<void> SnowflakeConnection::close() {
  closed_ = true;
  co_return;
}

Answer<std::unique_ptr<ResultStream>> SnowflakeConnection::execute_query(const StatementRequest& request) {
  if (closed_) co_return err(closed_error());
  if (std::holds_alternative<StatementSource::Node>(request.source.value))
    co_return error_stream(AppError::internal(std::string(kNodeByPath)));
  co_return start_statement(login_, request, std::get<StatementSource::Sql>(request.source.value).text);
}

Answer<std::vector<TreeNode>> SnowflakeConnection::children(ObjectPath node, bool) {
  if (closed_) co_return err(closed_error());
  const auto& p = node.value;
  std::string statement;
  switch (p.size()) {
    case 0: statement = std::string(sql::kDatabases); break;
    case 1: statement = sql::schemas(p[0]); break;
    case 2: statement = sql::relations(p[0], p[1]); break;
    case 3: statement = sql::columns(p[0], p[1], p[2]); break;
    default: co_return std::vector<TreeNode>{};
  }
  auto reading = co_await post_statement(login_, std::move(statement));
  if (!reading) co_return err(std::move(reading).error());
  co_return nodes_of(node, *reading);
}

Answer<std::vector<TreeNode>> SnowflakeConnection::search(std::string needle, std::uint32_t limit) {
  if (closed_) co_return err(closed_error());
  // Search reads one database's INFORMATION_SCHEMA; without one there is
  // nothing to ask.
  if (login_->database.empty()) co_return std::vector<TreeNode>{};
  auto reading = co_await post_statement(login_, sql::search(login_->database, needle, limit));
  if (!reading) co_return err(std::move(reading).error());
  co_return search_hits(login_->database, *reading);
}

Answer<SchemaSnapshot> SnowflakeConnection::snapshot(ObjectPath schema) {
  if (closed_) co_return err(closed_error());
  if (schema.value.size() != 2) co_return err(AppError::internal(std::string(kSnapshotPath)));
  auto reading = co_await post_statement(login_, sql::snapshot(schema.value[0], schema.value[1]));
  if (!reading) co_return err(std::move(reading).error());
  co_return snapshot_of(schema.value[1], *reading);
}

}  // namespace qv::driver::snowflake
