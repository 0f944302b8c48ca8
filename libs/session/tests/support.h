// Shared pieces of the engine's tests: a runtime with a fake clock, a
// registry with the fake driver, and a connection whose result stream is
// scripted item by item (including streams that never end).
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "qv/driver/refusal.h"
#include "qv/driver/testing/fake_driver.h"
#include "qv/driver/testing/refusing_connection.h"
#include "qv/session/session.h"
#include "qv/store/log.h"

namespace qv::session::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using driver::ResultItem;

template <class T>
asio::awaitable<std::optional<T>> wrap(asio::awaitable<T> a) {
  co_return co_await std::move(a);
}

// Starts a coroutine on the runtime; get() waits for it.
template <class T>
std::future<std::optional<T>> start(rt::Runtime& rt, asio::awaitable<T> a) {
  return asio::co_spawn(rt.make_strand(), wrap(std::move(a)), asio::use_future);
}

template <class T>
T finish(std::future<std::optional<T>>& f, std::chrono::seconds bound = 60s) {
  if (f.wait_for(bound) != std::future_status::ready) throw std::runtime_error("the coroutine did not finish");
  return std::move(*f.get());
}

template <class T>
T run(rt::Runtime& rt, asio::awaitable<T> a) {
  auto f = start(rt, std::move(a));
  return finish(f);
}

template <class P>
bool eventually(P p, std::chrono::milliseconds bound = 60s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return p();
}

// What a scripted stream does after its items.
enum class Tail { End, Hang, Endless };

struct StreamScript {
  std::vector<qv::Result<ResultItem, AppError>> items;
  Tail tail = Tail::End;
  rt::Clock* clock = nullptr;  // Endless: each item moves this fake clock a second
  std::function<void()> on_next;
};

class ScriptStream final : public driver::ResultStream {
 public:
  ScriptStream(StreamScript s, rt::CancelSignal cancel) : s_(std::move(s)), cancel_(std::move(cancel)) {}
  asio::awaitable<std::optional<qv::Result<ResultItem, AppError>>> next() override {
    if (s_.on_next) s_.on_next();
    if (pos_ < s_.items.size()) co_return std::move(s_.items[pos_++]);
    switch (s_.tail) {
      case Tail::End: co_return std::nullopt;
      case Tail::Hang: {
        // Ignores the request's signal; only an Asio cancellation ends it.
        rt::CancelSignal never;
        co_await never.wait();
        co_return std::nullopt;
      }
      case Tail::Endless:
        if (auto* fake = dynamic_cast<rt::FakeClock*>(s_.clock)) fake->advance(1s);
        co_return qv::Result<ResultItem, AppError>(ResultItem(driver::NoticesItem{{"tick"}}));
    }
    co_return std::nullopt;
  }

 private:
  StreamScript s_;
  rt::CancelSignal cancel_;
  std::size_t pos_ = 0;
};

// A connection whose every operation refuses, but whose statements answer
// the scripted stream of `make`.
class ScriptConnection final : public driver::testing::RefusingConnection {
 public:
  using Make = std::function<StreamScript(const std::string& sql)>;
  explicit ScriptConnection(Make make) : make_(std::move(make)) {}
  std::vector<std::string> executed;
  std::mutex m;

  driver::Answer<std::unique_ptr<driver::ResultStream>> execute_query(const driver::StatementRequest& r) override {
    std::string sql;
    if (auto* s = std::get_if<driver::StatementSource::Sql>(&r.source.value)) sql = s->text;
    {
      std::lock_guard l(m);
      executed.push_back(sql);
    }
    co_return std::unique_ptr<driver::ResultStream>(std::make_unique<ScriptStream>(make_(sql), r.cancel));
  }

 private:
  Make make_;
};

// A chunk of `rows` one-cell rows with the given cell text.
inline qv::Result<ResultItem, AppError> chunk_item(std::uint32_t seq, std::size_t rows, std::string cell = "x",
                                                   bool columns = true) {
  driver::RowChunk c;
  c.request_id = RequestId{"r"};
  c.seq = seq;
  if (columns) c.columns = std::vector<driver::ColumnMeta>{{"a", "text", 25, driver::ValueClass::Text, std::nullopt}};
  for (std::size_t i = 0; i < rows; ++i) c.rows.push_back(driver::Row{cell});
  return ResultItem(driver::ChunkItem{std::move(c), rows * cell.size()});
}
inline qv::Result<ResultItem, AppError> end_item(std::optional<std::uint64_t> affected = std::nullopt) {
  return ResultItem(driver::EndItem{affected});
}

// Records the chunks it takes; acknowledges at once when asked to.
class RecordingSink final : public ChunkSink {
 public:
  RecordingSink(Registry r, bool ack) : registry_(std::move(r)), ack_(ack) {}
  Answer<void> send(ResultChunk chunk, rt::CancelSignal) override {
    const auto& rc = std::get<RowChunk>(chunk.value);
    {
      std::lock_guard l(m_);
      chunks_.push_back(chunk);
    }
    if (ack_) (void)registry_->acknowledge_chunk(rc.request_id.value, rc.seq);
    co_return Done{};
  }
  std::vector<ResultChunk> chunks() {
    std::lock_guard l(m_);
    return chunks_;
  }
  std::size_t count() {
    std::lock_guard l(m_);
    return chunks_.size();
  }

 private:
  Registry registry_;
  bool ack_;
  std::mutex m_;
  std::vector<ResultChunk> chunks_;
};

// Collects the log events of one test.
struct LogCapture {
  std::mutex m;
  std::vector<store::LogEvent> events;
  store::LogSink previous;
  LogCapture() {
    previous = store::set_log_sink([this](const store::LogEvent& e) {
      std::lock_guard l(m);
      events.push_back(e);
    });
  }
  ~LogCapture() { store::set_log_sink(previous); }
  int count(std::string_view message) {
    std::lock_guard l(m);
    int n = 0;
    for (auto& e : events) n += e.message == message;
    return n;
  }
};

struct EngineFixture : ::testing::Test {
  rt::Runtime runtime{{2, 2}};
  rt::FakeClock clock;
  std::shared_ptr<driver::testing::FakeScript> script = std::make_shared<driver::testing::FakeScript>();
  std::shared_ptr<driver::DriverRegistry> drivers = std::make_shared<driver::DriverRegistry>();
  Registry registry;

  void SetUp() override {
    runtime.start();
    for (DbKind k :
         {DbKind::Postgres, DbKind::Mssql, DbKind::Sqlite, DbKind::Trino, DbKind::Clickhouse, DbKind::Cassandra})
      drivers->install(std::make_shared<driver::testing::FakeDriver>(script, k));
    registry = std::make_shared<SessionRegistry>(runtime, RegistryOptions{&clock, drivers, nullptr});
  }
  void TearDown() override { runtime.stop(); }

  // Enters a session over `conn` (one connection for both handles).
  std::string add_session(std::unique_ptr<driver::DriverConnection> conn, DbKind kind = DbKind::Postgres,
                          bool read_only = false) {
    SessionEntry e;
    e.info.id = SessionId{new_uuid_string()};
    e.info.access = read_only ? Access::ReadOnly : Access::ReadWrite;
    e.info.shares_one_connection = true;
    e.work_handle = e.meta_handle = std::make_shared<ConnectionHandle>(std::move(conn));
    e.kind = kind;
    e.last_used = clock.steady_now();
    std::string id = e.info.id.value;
    EXPECT_TRUE(registry->insert_session(id, std::move(e)));
    return id;
  }
  // A session on the fake driver of `kind`.
  std::string add_fake_session(DbKind kind = DbKind::Postgres, bool read_only = false) {
    driver::ConnectRequest req;
    req.config = std::make_shared<ConnectionConfig>();
    req.application_name = "quorvantel work";
    auto conn = run(runtime, drivers->driver_for(kind).open_connection(req, std::nullopt));
    return add_session(std::move(*conn), kind, read_only);
  }
  std::string begin(const std::string& session) {
    auto id = registry->insert_begun_request(session);
    EXPECT_TRUE(id) << (id ? "" : display_app_error(id.error()));
    return id ? *id : std::string();
  }
};

inline std::string message_of(const AppError& e) { return display_app_error(e); }

}  // namespace qv::session::test
