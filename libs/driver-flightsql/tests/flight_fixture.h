// Shared by the Flight SQL driver's tests: a started runtime, the driver,
// the scripted server, and helpers that drive a connection to its answers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "flight_server.h"
#include "qv/driver-flightsql/flightsql.h"
#include "qv/driver/testing/stream_kit.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/test_support.h"

namespace qvt_flight {

using namespace qv;
using namespace qv::driver;
using namespace qv::driver::testing;
namespace fl = qvtest::flight;

template <class V>
const V* as(const AppError& e) {
  return std::get_if<V>(&e.value);
}

inline std::string message_of(const AppError& e) { return display_app_error(e); }

struct Open {
  std::string host = "127.0.0.1";
  std::optional<std::uint16_t> port;  // the server's by default
  std::string user = "ann";
  std::optional<std::string> password;
  TlsMode tls;
  std::chrono::seconds timeout{5};
};

class FlightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt_.start();
    driver_ = flightsql::make_flightsql_driver(rt_);
  }
  void TearDown() override {
    conns_.clear();
    rt_.stop();
    server_.reset();
  }

  template <class T>
  T run(boost::asio::awaitable<T> a) {
    return qv::driver::testing::run(rt_, std::move(a));
  }

  fl::Server& serve(fl::Script s, fl::Server::Tls tls = fl::Server::Tls::Off, std::string host = "127.0.0.1") {
    server_ = std::make_unique<fl::Server>(std::move(s), tls, std::move(host));
    return *server_;
  }

  Result<std::unique_ptr<DriverConnection>, AppError> open_raw(const Open& o) {
    auto cfg = std::make_shared<ConnectionConfig>();
    cfg->kind = DbKind::Flightsql;
    cfg->host = o.host;
    cfg->port = o.port ? *o.port : static_cast<std::uint16_t>(server_ ? server_->port() : 1);
    cfg->username = o.user;
    cfg->tls = o.tls;
    ConnectRequest req;
    req.config = cfg;
    req.connect_timeout = o.timeout;
    if (o.password) req.password = secrets::SecretText(*o.password);
    return run(driver_->open_connection(req, std::nullopt));
  }
  DriverConnection& open(const Open& o = {}) {
    auto c = open_raw(o);
    if (!c) {
      ADD_FAILURE() << message_of(c.error());
      throw std::runtime_error("open failed");
    }
    conns_.push_back(std::move(*c));
    return *conns_.back();
  }

  Outcome query(DriverConnection& c, const std::string& sql, rt::CancelSignal cancel = rt::CancelSignal(),
                bool whole = false) {
    StatementRequest req;
    req.request_id = "r1";
    req.source.value = StatementSource::Sql{sql};
    req.cancel = cancel;
    req.whole_values = whole;
    auto stream = run(c.execute_query(req));
    if (!stream) {
      Outcome o;
      o.error = stream.error();
      return o;
    }
    return run(drain(std::move(*stream)));
  }

  std::vector<fl::Call> calls_of(const std::string& method) const {
    std::vector<fl::Call> out;
    for (auto& c : server_->calls())
      if (c.method == method) out.push_back(c);
    return out;
  }

  rt::Runtime rt_;
  std::shared_ptr<DatabaseDriver> driver_;
  std::unique_ptr<fl::Server> server_;
  std::vector<std::unique_ptr<DriverConnection>> conns_;
};

// A script whose statement `sql` is answered by one endpoint per fixture.
inline void add_statement(fl::Script& s, const std::string& sql, std::vector<std::string> fixtures) {
  fl::Info info;
  for (auto& f : fixtures) {
    info.tickets.emplace_back(sql + "#" + f);
    s.streams[sql + "#" + f] = fl::Stream{fl::fixture(f), fl::Stream::End::Finish, {}};
  }
  s.infos["query:" + sql] = info;
}

}  // namespace qvt_flight
