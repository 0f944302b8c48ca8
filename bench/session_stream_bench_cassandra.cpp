// The Cassandra mode of session_stream_bench (`session_stream_bench cassandra`).
//
// One statement of 1,000,000 rows of five columns (int, bigint, text, double,
// boolean) is read to the end from the fake CQL peer (pages of 500 made in
// advance, so that the peer's own work is out of the measure) three ways,
// each in a process of its own:
//   cassandra-driver  the npm package reading the same statement with fetch size 500
//   engine            the Cassandra driver under the session pump; every chunk is
//                     written as JSON and acknowledged, as the program does
//   bridge            the program itself (headless): execute_query through qv-call
// The peer runs in this process, or an existing one is named by CQL_PORT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/cql/testing/fake_peer.h"
#include "qv/cql/testing/five_columns.h"
#include "qv/driver-cassandra/cassandra.h"

using namespace qv;
namespace fs = std::filesystem;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

int cql_port() { return std::atoi(env_or("CQL_PORT", "0").c_str()); }

Measure run_node(std::uint64_t rows) {
  const auto start = Clock::now();
  Child c({"/usr/bin/env", "node", std::string(QV_SOURCE_DIR) + "/tools/cql-check/check.js", std::to_string(cql_port()),
           std::to_string(rows), "bench"});
  if (!c.started()) return failed("node did not start");
  auto out = c.drain();
  auto status = c.wait_for(900s);
  Measure m;
  m.seconds = ms_since(start) / 1000;
  unsigned long long read = 0;
  double seconds = 0, first = 0;
  unsigned long long per_second = 0;
  if (status != 0 ||
      std::sscanf(out.last.c_str(), "cassandra-driver rows %llu seconds %lf rows_per_second %llu first_row_ms %lf",
                  &read, &seconds, &per_second, &first) != 4)
    return failed("cassandra-driver said: " + out.last);
  // The client's own clock, from sending the statement to its last row, as
  // the engine's measure runs from the statement to its end.
  m.seconds = seconds;
  m.rows = read;
  m.first_ms = first;
  m.peak_kb = c.peak_kb();
  return m;
}

driver::ConnectRequest connect_request() {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Cassandra;
  cfg->host = "127.0.0.1";
  cfg->port = static_cast<std::uint16_t>(cql_port());
  cfg->username = "bench";
  cfg->database = "bench";
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
  req.password.emplace(std::string("bench"));
  return req;
}

Measure run_mode(const std::string& mode, std::uint64_t rows) {
  if (mode == "node") return run_node(rows);
  if (mode == "engine")
    return run_engine(driver::cassandra::make_cassandra_driver, connect_request(), cql::testing::kFiveColumnsQuery);
  if (mode == "bridge") {
    BridgeSetup b =
        password_bridge_setup("cassandra", "127.0.0.1", std::to_string(cql_port()), "bench", "bench", "bench");
    return run_bridge(b, cql::testing::kFiveColumnsQuery);
  }
  return failed("no mode " + mode);
}

}  // namespace

int cassandra_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 1'000'000;
  std::string mode;
  std::vector<std::string> modes = {"node", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench cassandra [--rows N] [--only node|engine|bridge]\n");
      return 2;
    }
  }
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, rows).line().c_str());
    return 0;
  }

  std::unique_ptr<cql::testing::FakePeer> peer;
  if (cql_port() == 0) {
    peer = std::make_unique<cql::testing::FakePeer>(
        cql::testing::PeerOptions{.credentials = std::make_pair(std::string("bench"), std::string("bench"))});
    cql::testing::Cluster cluster;
    cluster.keyspaces = {{"bench", {{"class", "SimpleStrategy"}, {"replication_factor", "1"}}}};
    peer->set_cluster(cluster);
    peer->script(cql::testing::kFiveColumnsQuery, cql::testing::five_columns(rows, true));
    ::setenv("CQL_PORT", std::to_string(peer->port()).c_str(), 1);
  }

  const std::map<std::string, const char*> labels = {{"node", "cassandra-driver (fetch size 500)"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  int status = 0;
  std::vector<Named> results = run_modes({"cassandra", "--rows", std::to_string(rows)}, modes, rows, labels, status);

  std::printf(
      "fake CQL peer (protocol v4, pages of 500 made in advance), %s rows of five columns "
      "(int, bigint, text, double, boolean), read to the end\n\n",
      grouped(rows).c_str());
  const double call_ms = print_rows(results, RatioColumn{"vs cassandra-driver", labels.at("node")});
  std::printf(
      "\npeak RSS: the mode's own process (cassandra-driver: node; bridge: the program).\n"
      "first chunk: from sending the statement to the first 500 rows in hand (cassandra-driver: its\n"
      "first row; bridge: qv-call's first line).\n");
  if (call_ms >= 0)
    std::printf(
        "bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
        call_ms);
  return status;
}
