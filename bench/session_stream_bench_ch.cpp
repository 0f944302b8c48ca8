// The ClickHouse mode of session_stream_bench (`session_stream_bench clickhouse`).
//
// One statement of 2,000,000 rows of five columns (UInt64, String,
// Decimal, DateTime, Bool) is read to the end from the loopback ClickHouse
// peer (testing/clickhouse-peer, over an embedded engine) three ways, each in
// a process of its own so that each peak memory is that mode's alone:
//   curl    curl fetching the same statement in the same format into /dev/null
//   engine  the ClickHouse driver under the session pump; every chunk is
//           written as JSON and acknowledged, as the program does
//   bridge  the program itself (headless): execute_query called through
//           qv-call, which prints and acknowledges every chunk
// The peer is started here, or an existing one is named by CH_PORT.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "acking_sink.h"
#include "bench_process.h"
#include "qv/core/json.h"
#include "qv/driver-clickhouse/clickhouse.h"
#include "qv/session/chunk_json.h"
#include "qv/session/session.h"
#include "qv/testing/clickhouse_peer.h"

using namespace qv;
namespace fs = std::filesystem;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

std::string statement(std::uint64_t rows) {
  return "select number as id, concat('row name ', toString(number)) as name, "
         "toDecimal64(number % 1000000 / 100, 2) as amount, "
         "toDateTime('2024-01-01 00:00:00', 'UTC') + number as placed, number % 7 = 0 as flag "
         "from numbers(" + std::to_string(rows) + ")";
}

int peer_port() { return std::atoi(env_or("CH_PORT", "0").c_str()); }

Measure run_curl(std::uint64_t rows) {
  const std::string url = "http://127.0.0.1:" + std::to_string(peer_port()) +
                          "/?default_format=JSONCompactEachRowWithNamesAndTypes"
                          "&output_format_json_quote_64bit_integers=1&output_format_json_quote_decimals=1"
                          "&output_format_json_quote_denormals=1";
  const auto start = Clock::now();
  Child c({"/usr/bin/curl", "-s", "-S", "--noproxy", "*", "-o", "/dev/null", "-w",
           "%{http_code} %{size_download} %{time_starttransfer}\n", "-H", "X-ClickHouse-User: default",
           "--data-binary", statement(rows), url});
  if (!c.started()) return failed("curl did not start");
  auto out = c.drain();
  auto status = c.wait_for(600s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  int code = 0;
  unsigned long long size = 0;
  double first = 0;
  if (status != 0 || std::sscanf(out.last.c_str(), "%d %llu %lf", &code, &size, &first) != 3 || code != 200)
    return failed("curl said: " + out.last);
  // curl counts no rows; the body is the statement's, so its rows are the engine's.
  m.rows = rows;
  m.first_ms = first * 1000;
  m.peak_kb = c.peak_kb();
  return m;
}

Measure run_engine(std::uint64_t rows) {
  rt::Runtime runtime({2, 2});
  runtime.start();
  auto drv = driver::clickhouse::make_clickhouse_driver(runtime);
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Clickhouse;
  cfg->host = "127.0.0.1";
  cfg->port = static_cast<std::uint16_t>(peer_port());
  cfg->username = "default";
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
  auto conn = run_on(runtime, drv->open_connection(req, std::nullopt));
  if (!conn) {
    runtime.stop();
    return failed("cannot connect: " + display_app_error(conn.error()));
  }
  auto registry = std::make_shared<session::SessionRegistry>(runtime, session::RegistryOptions{});
  session::SessionEntry e;
  e.info.id = SessionId{new_uuid_string()};
  e.work_handle = e.meta_handle = std::make_shared<session::ConnectionHandle>(std::move(conn).value());
  const std::string sid = e.info.id.value;
  (void)registry->insert_session(sid, std::move(e));
  auto request = registry->insert_begun_request(sid);
  if (!request) {
    runtime.stop();
    return failed(display_app_error(request.error()));
  }
  const auto start = Clock::now();
  auto sink = std::make_shared<bench::AckingSink>(registry, start);
  driver::StatementSource target{driver::StatementSource::Sql{statement(rows)}};
  auto out = run_on(runtime, session::pump_results(registry, sid, *request, std::move(target), sink,
                                                   session::FetchLimits{~0ull, ~0ull}, session::RunFacts{}));
  Measure m;
  m.seconds = ms_since(start) / 1000;
  runtime.stop();
  if (!out) return failed(display_app_error(out.error()));
  m.rows = out->rows;
  m.first_ms = sink->first_ms;
  m.peak_kb = own_peak_kb();
  return m;
}

Measure run_bridge(std::uint64_t rows) {
  Program program(fs::path(self_exe()).parent_path());
  if (!program.ready()) return failed("the program did not start");
  Json draft = json_of(
      R"({"id":null,"name":"bench","kind":"clickhouse","host":"127.0.0.1","port":0,"database":"default","username":"default",
          "production":false,"access":"readWrite","colour":"","shareOneConnection":false,"projectId":"default",
          "noHistory":false,"tunnel":null,"hostKey":null,"tls":{"mode":"off"}})");
  Json filled = Json::object();
  for (auto& [k, v] : draft.as_object()) {
    if (k == "port") filled.push(k, Json(static_cast<std::uint64_t>(peer_port())));
    else filled.push(k, v);
  }
  Json save_conn = Json::object();
  save_conn.push("draft", std::move(filled));
  save_conn.push("secrets", json_of(R"({"password":null,"keyPassphrase":null,"tunnelPassword":null})"));
  auto saved = program.call("save_connection", save_conn);
  if (!saved) return failed(saved.error());
  // A new vault, so that opening without a password asks nothing of a
  // platform store this machine may lack.
  if (auto vault = program.call("unlock_secrets", json_of(R"({"master":"a bench master password","again":"a bench master password"})"));
      !vault)
    return failed(vault.error());
  Json open = Json::object();
  open.push("connectionId", *saved->find("id"));
  open.push("given", Json());
  auto session = program.call("open_session", open);
  if (!session) return failed(session.error());
  Json sid = Json::object();
  sid.push("sessionId", *session->find("id"));
  auto request = program.call("begin_query", sid);
  if (!request) return failed(request.error());

  const auto bare = Clock::now();
  if (auto info = program.call("app_info", Json::object()); !info) return failed(info.error());
  const double call_ms = ms_since(bare);

  Measure m = execute_and_close(program, *session->find("id"), *request, statement(rows));
  if (m.failure.empty()) m.call_ms = call_ms;
  return m;
}

Measure run_mode(const std::string& mode, std::uint64_t rows) {
  if (mode == "curl") return run_curl(rows);
  if (mode == "engine") return run_engine(rows);
  if (mode == "bridge") return run_bridge(rows);
  return failed("no mode " + mode);
}

}  // namespace

int clickhouse_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 2'000'000;
  std::string mode;
  std::vector<std::string> modes = {"curl", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench clickhouse [--rows N] [--only curl|engine|bridge]\n");
      return 2;
    }
  }
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, rows).line().c_str());
    return 0;
  }

  std::unique_ptr<qv::testing::ClickhousePeer> peer;
  if (peer_port() == 0) {
    std::fprintf(stderr, "starting the loopback ClickHouse peer...\n");
    peer = qv::testing::ClickhousePeer::start(QV_SOURCE_DIR);
    if (!peer) {
      std::fprintf(stderr, "%s\n", qv::testing::kChdbMissing);
      return 1;
    }
    ::setenv("CH_PORT", std::to_string(peer->port()).c_str(), 1);
  }

  struct Named {
    std::string name;
    const char* label;
    Measure m;
  };
  const std::map<std::string, const char*> labels = {{"curl", "curl to /dev/null"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  std::vector<Named> results;
  int status = 0;
  for (const auto& name : modes) {
    std::fprintf(stderr, "running %s...\n", name.c_str());
    Child c({self_exe(), "clickhouse", "--mode", name, "--rows", std::to_string(rows)});
    auto line = c.line(900s);
    c.wait_for(60s);
    Measure m = line ? Measure::parse(*line) : failed("the mode printed nothing");
    if (m.failure.empty() && m.rows != rows) m.failure = "read " + grouped(m.rows) + " rows of " + grouped(rows);
    if (!m.failure.empty()) status = 1;
    results.push_back({name, labels.count(name) ? labels.at(name) : name.c_str(), std::move(m)});
  }

  double curl_rate = 0;
  for (const auto& r : results)
    if (r.name == "curl" && r.m.failure.empty() && r.m.seconds > 0) curl_rate = r.m.rows / r.m.seconds;
  std::printf("ClickHouse peer (embedded engine over HTTP), %s rows of five columns "
              "(UInt64, String, Decimal64, DateTime, Bool), read to the end\n\n",
              grouped(rows).c_str());
  std::printf("| %-30s | %10s | %8s | %10s | %8s | %11s | %10s | %s\n", "mode", "rows", "seconds", "rows/s",
              "vs curl", "first chunk", "peak RSS", "qv-call peak |");
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(32, '-').c_str(), std::string(12, '-').c_str(),
              std::string(10, '-').c_str(), std::string(12, '-').c_str(), std::string(10, '-').c_str(),
              std::string(13, '-').c_str(), std::string(12, '-').c_str(), std::string(14, '-').c_str());
  double call_ms = -1;
  for (const auto& r : results) {
    const auto& m = r.m;
    if (m.call_ms >= 0) call_ms = m.call_ms;
    if (!m.failure.empty()) {
      std::printf("| %-30s | failed: %s\n", r.label, m.failure.c_str());
      continue;
    }
    double rate = m.rows / (m.seconds > 0 ? m.seconds : 1);
    char first[32] = "-", ratio[32] = "-";
    if (m.first_ms >= 0) std::snprintf(first, sizeof first, "%.1f ms", m.first_ms);
    if (curl_rate > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", rate / curl_rate);
    std::printf("| %-30s | %10s | %8.2f | %10s | %8s | %11s | %10s | %12s |\n", r.label, grouped(m.rows).c_str(),
                m.seconds, grouped(static_cast<std::uint64_t>(rate)).c_str(), ratio, first, mib(m.peak_kb).c_str(),
                mib(m.client_peak_kb).c_str());
  }
  std::printf("\npeak RSS: the mode's own process (curl: curl; bridge: the program, from start to close).\n"
              "first chunk: from sending the statement to the first 500 rows in hand (curl: its first byte;\n"
              "bridge: qv-call's first line).\n");
  if (call_ms >= 0)
    std::printf("bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
                call_ms);
  return status;
}
