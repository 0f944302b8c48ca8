// Shared by the ODBC driver's tests: the drivers' test ground
// (qv/driver/testing/driver_test.h), the catalogue's children, and unixODBC's
// own isql as the reference for what a driver answers.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <sstream>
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

// The rows unixODBC's isql prints for `sql` over the connection string, each
// split at "|" (a NULL prints as the empty field).
inline std::vector<std::vector<std::string>> isql_rows(const std::string& connection, const std::string& sql) {
  qvtest::TempDir tmp{"odbc-isql"};
  auto input = tmp.path / "in.sql";
  qvtest::write_file(input, sql + "\n");
  std::string quoted = "'";
  for (char c : connection) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  std::string cmd = "isql -k " + quoted + " -b -d'|' < " + input.string() + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> row;
    std::size_t at = 0;
    for (std::size_t bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1)
      row.push_back(line.substr(at, bar - at));
    row.push_back(line.substr(at));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Hexadecimal digits in small letters, as a cell of bytes writes them after its "\x".
inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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
