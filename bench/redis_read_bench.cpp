// Reads a 10,000-element list and a 10,000-field hash 100 times each through
// the Redis driver under the session pump (every chunk written as JSON and
// acknowledged, as the program does), and beside it redis-cli issuing the
// same LRANGE and HGETALL 100 times with its output discarded. Prints rows
// per second for both and the ratio. Goal: at least half of redis-cli's rate.
//
// The server is a temporary one started with scripts/redis-test-server, or
// an existing one named by RT_HOST, RT_PORT and RT_PASSWORD (the facts that
// script prints); the bench writes the keys qv:bench:list and qv:bench:hash
// in database 0.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "acking_sink.h"
#include "bench_process.h"
#include "qv/driver-redis/redis.h"
#include "qv/runtime/runtime.h"
#include "qv/session/session.h"
#include "qv/testing/run_on.h"

using namespace qv;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 100;
constexpr int kElements = 10000;

using qvtest::run_on;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

using Facts = std::map<std::string, std::string>;

// The facts of an existing server named by RT_PORT, or of a temporary one.
bool start_server(bench::TestServer& temp, Facts& facts) {
  if (const char* port = std::getenv("RT_PORT")) {
    facts["RT_PORT"] = port;
    facts["RT_HOST"] = std::getenv("RT_HOST") ? std::getenv("RT_HOST") : "127.0.0.1";
    facts["RT_PASSWORD"] = std::getenv("RT_PASSWORD") ? std::getenv("RT_PASSWORD") : "";
    return true;
  }
  if (!temp.start(std::string(QV_SOURCE_DIR) + "/scripts/redis-test-server", "RT_PORT")) return false;
  facts = temp.facts();
  return true;
}

// Rows per second of redis-cli running one command kRounds times.
double cli_rate(const Facts& facts, const std::string& command) {
  std::string cmd = "REDISCLI_AUTH=" + facts.at("RT_PASSWORD") + " redis-cli -h " + facts.at("RT_HOST") + " -p " +
                    facts.at("RT_PORT") + " -r " + std::to_string(kRounds) + " " + command + " >/dev/null";
  auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return double(kRounds) * kElements / seconds_since(start);
}

}  // namespace

int main() {
  bench::TestServer temp;
  Facts facts;
  if (!start_server(temp, facts)) {
    std::fputs("redis_read_bench: no Redis server (scripts/redis-test-server could not start one)\n", stderr);
    return 1;
  }
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto driver = driver::redis::make_redis_driver(runtime);
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Redis;
  cfg->host = facts["RT_HOST"];
  cfg->port = static_cast<std::uint16_t>(std::stoi(facts["RT_PORT"]));
  cfg->database = "0";
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
  if (!facts["RT_PASSWORD"].empty()) req.password = secrets::SecretText(facts["RT_PASSWORD"]);
  auto conn = run_on(runtime, driver->open_connection(req, std::nullopt));
  if (!conn) {
    std::fprintf(stderr, "redis_read_bench: cannot connect: %s\n", display_app_error(conn.error()).c_str());
    runtime.stop();
    return 1;
  }

  // The driver alone on a second connection: its stream drained, nothing
  // written, to tell the driver's share from the engine's.
  auto alone = run_on(runtime, driver->open_connection(req, std::nullopt));
  if (!alone) {
    runtime.stop();
    return 1;
  }
  auto driver_only = [&](const std::string& line) -> long long {
    auto body = [&]() -> asio::awaitable<long long> {
      driver::StatementRequest sr{"bench", {driver::StatementSource::Sql{line}}, rt::CancelSignal(), false};
      auto s = co_await (*alone)->execute_query(sr);
      if (!s) co_return -1;
      long long n = 0;
      while (auto item = co_await (*s)->next()) {
        if (!item->ok()) co_return -1;
        if (auto* c = std::get_if<driver::ChunkItem>(&item->value())) n += static_cast<long long>(c->chunk.rows.size());
      }
      co_return n;
    };
    return run_on(runtime, body());
  };

  auto registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{});
  session::SessionEntry e;
  e.info.id = SessionId{new_uuid_string()};
  e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(conn).value());
  const std::string sid = e.info.id.value;
  (void)registry->insert_session(sid, std::move(e));

  // One statement through the engine; answers its rows, or -1.
  auto through_engine = [&](const std::string& line) -> long long {
    auto request = registry->insert_begun_request(sid);
    if (!request) return -1;
    auto sink = std::make_shared<bench::AckingSink>(registry);
    driver::StatementSource target{driver::StatementSource::Sql{line}};
    auto out = run_on(runtime, session::pump_results(registry, sid, *request, std::move(target), sink,
                                                     session::FetchLimits{~0ull, ~0ull}, session::RunFacts{}));
    if (!out) {
      std::fprintf(stderr, "redis_read_bench: %s: %s\n", line.substr(0, 40).c_str(),
                   display_app_error(out.error()).c_str());
      return -1;
    }
    return static_cast<long long>(out->rows);
  };

  std::string list = "RPUSH qv:bench:list", hash = "HSET qv:bench:hash";
  for (int i = 0; i < kElements; ++i) {
    list += " element-" + std::to_string(i);
    hash += " field-" + std::to_string(i) + " value-" + std::to_string(i);
  }
  if (through_engine("DEL qv:bench:list qv:bench:hash") < 0 || through_engine(list) < 0 || through_engine(hash) < 0) {
    runtime.stop();
    return 1;
  }

  struct Row {
    const char* name;
    std::string line;
    double engine = 0, cli = 0, alone = 0;
  } rows[] = {{"LRANGE (10,000-element list)", "LRANGE qv:bench:list 0 -1"},
              {"HGETALL (10,000-field hash)", "HGETALL qv:bench:hash"}};
  for (auto& r : rows) {
    long long total = 0;
    auto start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      long long n = through_engine(r.line);
      if (n != kElements) {
        std::fprintf(stderr, "redis_read_bench: %s answered %lld rows\n", r.line.c_str(), n);
        runtime.stop();
        return 1;
      }
      total += n;
    }
    r.engine = double(total) / seconds_since(start);
    total = 0;
    start = Clock::now();
    for (int i = 0; i < kRounds; ++i) total += driver_only(r.line);
    r.alone = double(total) / seconds_since(start);
    r.cli = cli_rate(facts, r.line);
  }
  runtime.stop();

  std::printf("%-30s %18s %18s %8s %18s\n", "read, 100 times", "engine rows/s", "redis-cli rows/s", "ratio",
              "driver alone rows/s");
  bool met = true;
  for (const auto& r : rows) {
    double ratio = r.cli > 0 ? r.engine / r.cli : 0;
    met &= ratio >= 0.5;
    std::printf("%-30s %18.0f %18.0f %8.2f %18.0f\n", r.name, r.engine, r.cli, ratio, r.alone);
  }
  std::printf("goal (engine at least half of redis-cli's rate): %s\n", met ? "met" : "not met");
  return 0;
}
