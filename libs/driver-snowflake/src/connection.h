// The Snowflake DriverConnection, its login and the statement request that
// every operation sends through. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "qv/driver-snowflake/snowflake.h"
#include "qv/driver/offered.h"
#include "qv/http/client.h"
#include "qv/runtime/cancel.h"

namespace qv::driver::snowflake {

// What a successful login leaves: fixed then, shared by the connection and
// every statement still running on it.
struct SnowflakeLogin {
  rt::Runtime& rt;
  std::string base;
  secrets::SecretText token;  // the session's, in a zeroing holder
  std::string database;
  std::shared_ptr<http::Client> http;
};

// One statement: the reading of its inline result, or the error. A reply
// that says the statement is still running is followed to its result's
// address until the result comes or `cancel` fires.
boost::asio::awaitable<Result<RowsetReading, AppError>> post_statement(
    std::shared_ptr<const SnowflakeLogin> login, std::string statement,
    rt::CancelSignal cancel = rt::CancelSignal::none());
// The same for a statement of the catalogue's, which changes nothing when
// it runs twice: the HTTP client may send it again by itself.
boost::asio::awaitable<Result<RowsetReading, AppError>> read_catalogue(std::shared_ptr<const SnowflakeLogin> login,
                                                                       std::string statement);

std::unique_ptr<ResultStream> start_statement(std::shared_ptr<const SnowflakeLogin> login,
                                              const StatementRequest& request, std::string statement);

// What an operation on a closed connection answers.
inline AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

class SnowflakeConnection final : public DriverConnection {
 public:
  explicit SnowflakeConnection(std::shared_ptr<const SnowflakeLogin> login)
      : DriverConnection(DbKind::Snowflake), login_(std::move(login)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;
  Answer<SchemaSnapshot> snapshot(ObjectPath schema) override;

 private:
  std::shared_ptr<const SnowflakeLogin> login_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<SnowflakeConnection>(DbKind::Snowflake));

Answer<std::unique_ptr<DriverConnection>> open_snowflake(rt::Runtime& rt, const ConnectRequest& request,
                                                         std::optional<Transport> transport);

}  // namespace qv::driver::snowflake
