// Shared by the Oracle driver's tests: a started runtime, the driver over
// the scripted client, an open connection, and helpers that drive its
// operations to their answers.
#pragma once

#include <gtest/gtest.h>

#include <future>

#include "qv/driver-oracle/oracle.h"
#include "qv/driver-oracle/testing/fake_client.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"

namespace qvt_oracle {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;
using namespace qv::driver::oracle;
using qv::driver::oracle::testing::FakeOracleClient;
using qv::driver::oracle::testing::Script;

inline ColumnInfo text_column(std::string name, std::uint32_t length = 20) {
  ColumnInfo c;
  c.name = std::move(name);
  c.type = OracleType::Varchar2;
  c.length = length;
  return c;
}

// A select of `n` rows of one VARCHAR2 column.
inline Script rows_script(std::size_t n) {
  Script s;
  s.type = StatementType::Select;
  s.columns = {text_column("N")};
  for (std::size_t i = 0; i < n; ++i) s.rows.push_back({Value{Value::Bytes{std::to_string(i)}}});
  return s;
}

struct OracleFixture : ::testing::Test {
  rt::Runtime runtime{rt::RuntimeOptions{2, 4}};
  std::shared_ptr<FakeOracleClient> client = std::make_shared<FakeOracleClient>();
  std::shared_ptr<DatabaseDriver> driver;
  std::unique_ptr<DriverConnection> conn;

  void SetUp() override {
    runtime.start();
    driver = make_oracle_driver(runtime, client);
    auto opened = open(config());
    ASSERT_TRUE(opened);
    conn = std::move(*opened);
    client->clear_log();
  }
  void TearDown() override {
    if (conn) run(runtime, conn->close());
    conn.reset();
    runtime.stop();
  }

  static std::shared_ptr<ConnectionConfig> config() {
    auto c = std::make_shared<ConnectionConfig>();
    c->kind = DbKind::Oracle;
    c->host = "db.example";
    c->port = 1521;
    c->database = "ORCLPDB1";
    c->username = "scott";
    return c;
  }
  Result<std::unique_ptr<DriverConnection>, AppError> open(std::shared_ptr<ConnectionConfig> c,
                                                           std::optional<Transport> transport = std::nullopt) {
    ConnectRequest request;
    request.config = std::move(c);
    request.application_name = "quorvantel work";
    request.password = qv::secrets::SecretText("tiger");
    return run(runtime, driver->open_connection(request, std::move(transport)));
  }

  StatementRequest request(std::string sql, rt::CancelSignal cancel = {}) {
    StatementRequest r;
    r.request_id = "r1";
    r.source.value = StatementSource::Sql{std::move(sql)};
    r.cancel = std::move(cancel);
    return r;
  }
  Outcome execute(const std::string& sql, rt::CancelSignal cancel = {}) {
    auto req = request(sql, std::move(cancel));
    auto stream = run(runtime, conn->execute_query(req));
    EXPECT_TRUE(stream);
    if (!stream) return {};
    return run(runtime, drain(std::move(*stream)));
  }
  std::size_t count(const std::string& entry) const {
    auto log = client->log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), entry));
  }
};

inline bool is_cancelled(const std::optional<AppError>& e) {
  return e && std::holds_alternative<AppError::Cancelled>(e->value);
}

inline std::string message(const AppError& e) {
  if (auto* q = std::get_if<AppError::Query>(&e.value)) return q->message;
  if (auto* c = std::get_if<AppError::Connection>(&e.value)) return c->message;
  if (auto* i = std::get_if<AppError::Internal>(&e.value)) return i->message;
  if (auto* t = std::get_if<AppError::Tunnel>(&e.value)) return t->message;
  if (auto* p = std::get_if<AppError::PasswordNeeded>(&e.value)) return p->message;
  return "(no message)";
}

}  // namespace qvt_oracle
