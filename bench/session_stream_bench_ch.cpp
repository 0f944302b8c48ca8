// The ClickHouse mode of session_stream_bench (`session_stream_bench clickhouse`).
//
// One statement of 2,000,000 rows of five columns (UInt64, String,
// Decimal, DateTime, Bool) is read to the end from the loopback ClickHouse
// peer (testing/clickhouse-peer, over an embedded engine) three ways, each in
// a process of its own so that each peak memory is that mode's alone:
//   curl    curl fetching the same statement in the same format, its rows counted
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
         "from numbers(" +
         std::to_string(rows) + ")";
}

int peer_port() { return std::atoi(env_or("CH_PORT", "0").c_str()); }

Measure run_curl(std::uint64_t rows) {
  const std::string url = "http://127.0.0.1:" + std::to_string(peer_port()) +
                          "/?default_format=JSONCompactEachRowWithNamesAndTypes"
                          "&output_format_json_quote_64bit_integers=1&output_format_json_quote_decimals=1"
                          "&output_format_json_quote_denormals=1";
  const auto start = Clock::now();
  // The body comes back on the pipe so that its rows are counted: the peer
  // answers 200 before the rows, so an error midway shows only in the body.
  // The transfer facts follow on a line of their own.
  Child c({"/usr/bin/curl", "-s", "-S", "--noproxy", "*", "-w",
           "\n%{http_code} %{size_download} %{time_starttransfer}\n", "-H", "X-ClickHouse-User: default",
           "--data-binary", statement(rows), url});
  if (!c.started()) return failed("curl did not start");
  auto out = c.drain('[');
  auto status = c.wait_for(600s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  int code = 0;
  unsigned long long size = 0;
  double first = 0;
  if (status != 0 || std::sscanf(out.last.c_str(), "%d %llu %lf", &code, &size, &first) != 3 || code != 200)
    return failed("curl said: " + out.last);
  // Every line of the format is a JSON array: the names, the types, then one per row.
  if (out.marked < 2) return failed("curl read no names and types");
  m.rows = out.marked - 2;
  m.first_ms = first * 1000;
  m.peak_kb = c.peak_kb();
  return m;
}

driver::ConnectRequest connect_request() {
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
  return req;
}

BridgeSetup bridge_setup() {
  BridgeSetup b;
  b.draft = connection_draft("clickhouse", "127.0.0.1", static_cast<std::uint64_t>(peer_port()), "default", "default");
  // A new vault, so that opening without a password asks nothing of a
  // platform store this machine may lack.
  b.before_open.emplace_back("unlock_secrets",
                             json_of(R"({"master":"a bench master password","again":"a bench master password"})"));
  return b;
}

Measure run_mode(const std::string& mode, std::uint64_t rows) {
  if (mode == "curl") return run_curl(rows);
  if (mode == "engine")
    return run_engine(driver::clickhouse::make_clickhouse_driver, connect_request(), statement(rows));
  if (mode == "bridge") return run_bridge(bridge_setup(), statement(rows));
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

  const std::map<std::string, const char*> labels = {{"curl", "curl (rows counted)"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  int status = 0;
  std::vector<Named> results = run_modes({"clickhouse", "--rows", std::to_string(rows)}, modes, rows, labels, status);

  std::printf(
      "ClickHouse peer (embedded engine over HTTP), %s rows of five columns "
      "(UInt64, String, Decimal64, DateTime, Bool), read to the end\n\n",
      grouped(rows).c_str());
  const double call_ms = print_rows(results, RatioColumn{"vs curl", labels.at("curl")});
  std::printf(
      "\npeak RSS: the mode's own process (curl: curl; bridge: the program, from start to close).\n"
      "first chunk: from sending the statement to the first 500 rows in hand (curl: its first byte;\n"
      "bridge: qv-call's first line).\n");
  if (call_ms >= 0)
    std::printf(
        "bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
        call_ms);
  return status;
}
