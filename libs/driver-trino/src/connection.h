// The Trino DriverConnection and the client record every request of it
// shares. Private to this library.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "qv/driver-trino/trino.h"
#include "qv/driver/offered.h"
#include "qv/http/client.h"

namespace qv::driver::trino {

// Fixed when the connection opens; shared by the connection and every
// statement still running on it, which outlive its close.
struct TrinoClient {
  rt::Runtime& rt;
  std::string base_address;
  HeaderList headers;  // the same on every request (the client adds the Authorization)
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

// What an operation on a closed connection answers.
inline AppError closed_error() { return AppError::connection(std::string(kClosed), false); }

class TrinoConnection final : public DriverConnection {
 public:
  explicit TrinoConnection(std::shared_ptr<const TrinoClient> client)
      : DriverConnection(DbKind::Trino), client_(std::move(client)) {}

  Capabilities capabilities() const override;
  bool is_closed() const override { return closed_; }
  boost::asio::awaitable<void> close() override;
  Answer<std::unique_ptr<ResultStream>> execute_query(const StatementRequest& request) override;
  Answer<std::vector<TreeNode>> children(ObjectPath node, bool include_system) override;
  Answer<std::vector<TreeNode>> search(std::string needle, std::uint32_t limit) override;

 private:
  std::shared_ptr<const TrinoClient> client_;
  std::atomic<bool> closed_{false};
};
static_assert(offers_its_duties<TrinoConnection>(DbKind::Trino));

Answer<std::unique_ptr<DriverConnection>> open_trino(rt::Runtime& rt, const ConnectRequest& request,
                                                     std::optional<Transport> transport);

}  // namespace qv::driver::trino
