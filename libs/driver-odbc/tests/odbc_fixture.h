// Shared by the ODBC driver's tests: a started runtime, the driver, and
// helpers that drive a connection to its answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/driver-odbc/odbc.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/test_support.h"

namespace qvt_odbc {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

inline std::string message_of(const AppError& e) { return display_app_error(e); }

class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_.start();
    driver_ = odbc::make_odbc_driver(rt_);
  }
  void TearDown() override {
    conns_.clear();
    rt_.stop();
  }

  Result<std::unique_ptr<DriverConnection>, AppError> open_raw(const std::string& database,
                                                               const std::string& user = "",
                                                               std::optional<std::string> password = std::nullopt) {
    auto cfg = std::make_shared<ConnectionConfig>();
    cfg->kind = DbKind::Odbc;
    cfg->database = database;
    cfg->username = user;
    ConnectRequest req;
    req.config = cfg;
    if (password) req.password = secrets::SecretText(*password);
    return run(rt_, driver_->open_connection(req, std::nullopt));
  }
  DriverConnection& open(const std::string& database, const std::string& user = "",
                         std::optional<std::string> password = std::nullopt) {
    auto c = open_raw(database, user, std::move(password));
    if (!c) {
      ADD_FAILURE() << message_of(c.error());
      throw std::runtime_error("open failed");
    }
    conns_.push_back(std::move(*c));
    return *conns_.back();
  }

  Outcome query(DriverConnection& c, const std::string& sql, rt::CancelSignal cancel = rt::CancelSignal()) {
    StatementRequest req;
    req.request_id = "r1";
    req.source.value = StatementSource::Sql{sql};
    req.cancel = cancel;
    auto stream = run(rt_, c.execute_query(req));
    if (!stream) {
      Outcome o;
      o.error = stream.error();
      return o;
    }
    return run(rt_, drain(std::move(*stream)));
  }
  void must(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    ASSERT_FALSE(o.error) << sql << ": " << message_of(*o.error);
  }
  std::vector<TreeNode> children(DriverConnection& c, std::vector<std::string> path) {
    auto r = run(rt_, c.children(ObjectPath{std::move(path)}, false));
    if (!r) {
      ADD_FAILURE() << message_of(r.error());
      return {};
    }
    return std::move(*r);
  }

  rt::Runtime rt_;
  std::shared_ptr<DatabaseDriver> driver_;
  std::vector<std::unique_ptr<DriverConnection>> conns_;
};

}  // namespace qvt_odbc
