// Shared by the ODBC driver's tests: the drivers' test ground
// (qv/driver/testing/driver_test.h) and the catalogue's children.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qv/driver-odbc/odbc.h"
#include "qv/driver/testing/driver_test.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/test_support.h"

namespace qvt_odbc {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;

inline std::string message_of(const AppError& e) { return display_app_error(e); }

class OdbcTest : public DriverTest {
 protected:
  OdbcTest() : DriverTest(odbc::make_odbc_driver) {}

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
    return open_request(req);
  }
  DriverConnection& open(const std::string& database, const std::string& user = "",
                         std::optional<std::string> password = std::nullopt) {
    return keep(open_raw(database, user, std::move(password)));
  }

  using DriverTest::query;
  Outcome query(DriverConnection& c, const std::string& sql, rt::CancelSignal cancel) {
    return DriverTest::query(c, sql, false, std::move(cancel));
  }
  std::vector<TreeNode> children(DriverConnection& c, std::vector<std::string> path) {
    auto r = run(rt_, c.children(ObjectPath{std::move(path)}, false));
    if (!r) {
      ADD_FAILURE() << message_of(r.error());
      return {};
    }
    return std::move(*r);
  }
};

}  // namespace qvt_odbc
