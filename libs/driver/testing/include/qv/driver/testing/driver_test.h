// What the tests of the drivers that need no server share (SQLite, DuckDB,
// ODBC): a started runtime, one kind's driver, the connections a test opens
// (kept until it ends), and one statement run to its answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qv/driver/driver.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"

namespace qv::driver::testing {

class DriverTest : public ::testing::Test {
 protected:
  using MakeDriver = std::shared_ptr<DatabaseDriver> (*)(rt::Runtime&);
  // `request_id`: the id each statement of query() is sent with.
  explicit DriverTest(MakeDriver make, std::string request_id = "r1")
      : make_(make), request_id_(std::move(request_id)) {}

  void SetUp() override {
    rt_.start();
    driver_ = make_(rt_);
  }
  void TearDown() override {
    conns_.clear();
    rt_.stop();
  }

  Result<std::unique_ptr<DriverConnection>, AppError> open_request(const ConnectRequest& req,
                                                                   std::optional<Transport> transport = std::nullopt) {
    return run(rt_, driver_->open_connection(req, std::move(transport)));
  }
  // A connection of `kind` to the file or data source `database`.
  Result<std::unique_ptr<DriverConnection>, AppError> open_database(DbKind kind, const std::string& database,
                                                                    Access access,
                                                                    std::optional<Transport> transport = std::nullopt) {
    auto cfg = std::make_shared<ConnectionConfig>();
    cfg->kind = kind;
    cfg->database = database;
    cfg->access = access;
    ConnectRequest req;
    req.config = cfg;
    return open_request(req, std::move(transport));
  }
  // An open connection kept until the test ends; a connection that did not
  // open fails the test.
  DriverConnection& keep(Result<std::unique_ptr<DriverConnection>, AppError> c) {
    if (!c) {
      ADD_FAILURE() << display_app_error(c.error());
      throw std::runtime_error("open failed");
    }
    conns_.push_back(std::move(*c));
    return *conns_.back();
  }

  Outcome query(DriverConnection& c, const std::string& sql, bool whole = false,
                rt::CancelSignal cancel = rt::CancelSignal()) {
    StatementRequest req;
    req.request_id = request_id_;
    req.source.value = StatementSource::Sql{sql};
    req.cancel = cancel;
    req.whole_values = whole;
    auto stream = run(rt_, c.execute_query(req));
    if (!stream) {
      Outcome o;
      o.error = stream.error();
      return o;
    }
    return run(rt_, drain(std::move(*stream)));
  }

  // Runs statements that must succeed.
  void must(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    ASSERT_FALSE(o.error) << sql << ": " << display_app_error(*o.error);
  }

  // The one cell of a one-row answer.
  Cell scalar(DriverConnection& c, const std::string& sql) {
    auto o = query(c, sql);
    if (o.error || o.rows() != 1) {
      ADD_FAILURE() << sql << (o.error ? ": " + display_app_error(*o.error) : "");
      return std::nullopt;
    }
    return o.chunks[0].chunk.rows[0][0];
  }

  rt::Runtime rt_;
  std::shared_ptr<DatabaseDriver> driver_;
  std::vector<std::unique_ptr<DriverConnection>> conns_;

 private:
  MakeDriver make_;
  std::string request_id_;
};

}  // namespace qv::driver::testing
