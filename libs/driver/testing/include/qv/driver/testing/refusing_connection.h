// A connection for tests and benchmarks that only run statements: it reports
// no capabilities, stays open, has no tree, and keeps the interface's default
// for every other operation. Derive from it and give execute_query.
#pragma once

#include "qv/driver/driver.h"

namespace qv::driver::testing {

class RefusingConnection : public DriverConnection {
 public:
  explicit RefusingConnection(DbKind kind = DbKind::Postgres) : DriverConnection(kind) {}
  Capabilities capabilities() const override { return {}; }
  bool is_closed() const override { return false; }
  boost::asio::awaitable<void> close() override { co_return; }
  Answer<std::vector<TreeNode>> children(ObjectPath, bool) override {
    co_return err(AppError::internal("not scripted"));
  }
};

}  // namespace qv::driver::testing
