// What the driver's tests share: a runtime, the scripted server, a
// connection opened through the driver, and the readers of result streams.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>

#include "qv/driver-mssql/mssql.h"
#include "qv/driver-mssql/testing/scripted_server.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"

namespace mssqltest {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::mssql;
using namespace qv::driver::mssql::testing;
using namespace qv::driver::testing;
namespace tok = qv::tds::testing::tok;

inline std::shared_ptr<ConnectionConfig> config_for(std::uint16_t port, TlsMode tls = TlsMode{TlsMode::Off{}}) {
  auto c = std::make_shared<ConnectionConfig>();
  c->kind = DbKind::Mssql;
  c->host = "127.0.0.1";
  c->port = port;
  c->database = "shop";
  c->username = "sa";
  c->tls = std::move(tls);
  return c;
}

// The items of a stream to its end: chunks, then the end or an error.
using Drained = Outcome;

inline Drained drain(rt::Runtime& rt, ResultStream& s) { return run(rt, qv::driver::testing::drain(s)); }

inline std::string message_of(const AppError& e) {
  return std::visit(
      [](const auto& v) -> std::string {
        if constexpr (requires { v.message; }) return v.message;
        else return "(no message)";
      },
      e.value);
}

struct MssqlFixture : ::testing::Test {
  rt::Runtime rt{rt::RuntimeOptions{2, 2}};
  ScriptedServer server;
  std::optional<rt::FakeClock> fake;
  std::shared_ptr<DatabaseDriver> driver;

  void SetUp() override {
    rt.start();
    driver = make_mssql_driver(rt);
  }
  void TearDown() override { rt.stop(); }

  void use_fake_clock() {
    fake.emplace();
    MssqlOptions o;
    o.clock = &*fake;
    driver = make_mssql_driver(rt, o);
  }

  Result<std::unique_ptr<DriverConnection>, AppError> open(std::optional<std::string> password = std::string("pw"),
                                                           std::string label = "quorvantel work",
                                                           TlsMode tls = TlsMode{TlsMode::Off{}}) {
    ConnectRequest req;
    req.config = config_for(server.port(), std::move(tls));
    req.application_name = std::move(label);
    if (password) req.password.emplace(*password);
    return run(rt, driver->open_connection(req, std::nullopt));
  }
  std::unique_ptr<DriverConnection> open_ok() {
    auto c = open();
    EXPECT_TRUE(c) << (c ? "" : message_of(c.error()));
    return c ? std::move(*c) : nullptr;
  }

  Result<std::unique_ptr<ResultStream>, AppError> execute(DriverConnection& c, const std::string& sql,
                                                          rt::CancelSignal cancel = rt::CancelSignal(),
                                                          bool whole = false) {
    StatementRequest r;
    r.request_id = "r1";
    r.source.value = StatementSource::Sql{sql};
    r.cancel = cancel;
    r.whole_values = whole;
    return run(rt, c.execute_query(r));
  }
  Drained execute_all(DriverConnection& c, const std::string& sql) {
    auto s = execute(c, sql);
    if (!s) {
      Drained d;
      d.error = s.error();
      return d;
    }
    return drain(rt, **s);
  }
};

}  // namespace mssqltest
