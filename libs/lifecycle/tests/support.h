// Shared pieces of the lifecycle tests: temporary folders, a runtime, the
// fake driver's sessions put straight into a registry, an event recorder.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qv/core/json.h"
#include "qv/driver/testing/fake_driver.h"
#include "qv/runtime/runtime.h"
#include "qv/session/session.h"

namespace qv::lifecycle::testing {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/qv-lifecycle.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

inline rt::Runtime& shared_runtime() {
  static rt::Runtime* r = [] {
    auto* x = new rt::Runtime();
    x->start();
    return x;
  }();
  return *r;
}

// A future of the awaitable's value (kept in an optional, since the values
// need not be default-constructible).
template <class T>
std::future<std::optional<T>> start_opt(boost::asio::awaitable<T> a) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return boost::asio::co_spawn(shared_runtime().make_strand(), wrapped(std::move(a)), boost::asio::use_future);
}
inline std::future<void> start(boost::asio::awaitable<void> a) {
  return boost::asio::co_spawn(shared_runtime().make_strand(), std::move(a), boost::asio::use_future);
}
template <class T>
T run(boost::asio::awaitable<T> a) {
  return std::move(*start_opt(std::move(a)).get());
}
inline void run(boost::asio::awaitable<void> a) { start(std::move(a)).get(); }

// Records broadcast events.
struct Events {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> seen;  // event, payload text
  std::function<bool(std::string_view, const Json&)> emitter() {
    return [this](std::string_view e, const Json& p) {
      std::lock_guard l(m);
      seen.emplace_back(std::string(e), write_json(p));
      return true;
    };
  }
  std::vector<std::pair<std::string, std::string>> copy() {
    std::lock_guard l(m);
    return seen;
  }
};

// A registry over the fake driver, whose sessions tests put in directly.
struct FakeSessions {
  rt::FakeClock clock;
  session::Registry registry;
  explicit FakeSessions(rt::Clock* use_clock = nullptr) {
    session::RegistryOptions o;
    o.clock = use_clock ? use_clock : &clock;
    o.drivers = std::make_shared<driver::DriverRegistry>();
    registry = std::make_shared<session::SessionRegistry>(shared_runtime(), std::move(o));
  }
  // Opens a fake connection on its own script and registers it as session `id`.
  std::shared_ptr<driver::testing::FakeScript> add(const std::string& id, TxState tx = TxState::Idle,
                                                   bool transactions = true) {
    auto script = std::make_shared<driver::testing::FakeScript>();
    driver::testing::FakeDriver drv(script);
    script->tx = TxStatus{tx, std::nullopt};
    driver::ConnectRequest req;
    auto cfg = std::make_shared<ConnectionConfig>();
    cfg->id = ConnectionId{"c-" + id};
    cfg->name = "fake " + id;
    req.config = cfg;
    req.application_name = "quorvantel work";
    auto conn = run(drv.open_connection(req, std::nullopt));
    EXPECT_TRUE(conn.ok());
    add_connection(id, std::move(conn).value(), transactions);
    return script;
  }
  void add_connection(const std::string& id, std::unique_ptr<driver::DriverConnection> conn, bool transactions) {
    session::SessionEntry e;
    e.info.id = SessionId{id};
    e.info.connection_id = ConnectionId{"c-" + id};
    e.info.connection_name = "fake " + id;
    e.info.capabilities.transactions = transactions;
    e.last_used = registry->clock().steady_now();
    e.work_handle = std::make_shared<session::ConnectionHandle>(std::move(conn));
    e.meta_handle = e.work_handle;
    ASSERT_TRUE(registry->insert_session(id, std::move(e)).ok());
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto g = registry->lock_sessions();
    for (auto& [id, e] : **g) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
  }
  session::SharedHandle handle(const std::string& id) {
    auto g = registry->lock_sessions();
    return (*g)->at(id).work_handle;
  }
};

// Polls `pred` for up to `limit` of real time: a guard against hanging, so
// generous enough for a loaded machine.
template <class P>
bool eventually(P pred, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace qv::lifecycle::testing
