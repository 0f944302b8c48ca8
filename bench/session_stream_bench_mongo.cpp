// The MongoDB mode of session_stream_bench (`session_stream_bench mongo`).
//
// A find over 1,000,000 documents of five fields (an integer id, a string,
// a double, a date and a boolean) is read to the end from the loopback wire
// peer of the tests, whose documents are made before the clock starts, three
// ways, each in a process of its own:
//   node    the npm MongoDB driver reading the same cursor with batch size 500
//   engine  the MongoDB driver under the session pump; every chunk is
//           written as JSON and acknowledged, as the program does
//   bridge  the program itself (headless): execute_query called through
//           qv-call, which prints and acknowledges every chunk
// The peer runs in this process; its port reaches the modes as MONGO_PORT.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench_process.h"
#include "qv/driver-mongo/mongo.h"
#include "qv/testing/mongo_peer.h"

using namespace qv;
using namespace qv::bench;
using namespace std::chrono_literals;

namespace {

const std::string kFind = "{\"find\": \"orders\"}";

int mongo_port() { return std::atoi(env_or("MONGO_PORT", "0").c_str()); }

Measure run_node(std::uint64_t rows) {
  const auto start = Clock::now();
  Child c({"/usr/bin/env", "node", std::string(QV_SOURCE_DIR) + "/testing/mongo-check/check.js", "read",
           std::to_string(mongo_port()), "bench", "orders"});
  if (!c.started()) return failed("node did not start");
  auto line = c.line(600s);
  auto status = c.wait_for(60s);
  unsigned long long read = 0;
  double seconds = 0;
  if (!line || status != 0 || std::sscanf(line->c_str(), "%llu %lf", &read, &seconds) != 2)
    return failed("node said: " + line.value_or("nothing"));
  Measure m;
  m.rows = read;
  // The script's own clock: from the find to the last document, so that
  // node's start and its connection count no more than the engine's do.
  m.seconds = seconds;
  (void)start;
  m.peak_kb = c.peak_kb();
  (void)rows;
  return m;
}

driver::ConnectRequest connect_request() {
  auto cfg = std::make_shared<ConnectionConfig>();
  cfg->id = ConnectionId{"bench"};
  cfg->kind = DbKind::Mongo;
  cfg->host = "127.0.0.1";
  cfg->port = static_cast<std::uint16_t>(mongo_port());
  cfg->database = "bench";
  cfg->tls = TlsMode{TlsMode::Off{}};
  driver::ConnectRequest req;
  req.config = cfg;
  req.application_name = "quorvantel bench";
  return req;
}

BridgeSetup bridge_setup() {
  BridgeSetup b;
  b.draft = connection_draft("mongo", "127.0.0.1", static_cast<std::uint64_t>(mongo_port()), "bench", "bench");
  b.before_open.emplace_back("unlock_secrets",
                             json_of(R"({"master":"a bench master password","again":"a bench master password"})"));
  return b;
}

Measure run_mode(const std::string& mode, std::uint64_t rows) {
  if (mode == "node") return run_node(rows);
  if (mode == "engine") return run_engine(driver::mongo::make_mongo_driver, connect_request(), kFind);
  if (mode == "bridge") return run_bridge(bridge_setup(), kFind);
  return failed("no mode " + mode);
}

// Five fields; 500 distinct documents stand for the whole collection.
std::vector<std::shared_ptr<bson_t>> documents(std::uint64_t rows) {
  std::vector<std::shared_ptr<bson_t>> distinct;
  for (int i = 0; i < 500; ++i) {
    char json[256];
    std::snprintf(
        json, sizeof json,
        R"({"_id": %d, "name": "row name %d", "amount": %d.25, "placed": {"$date": {"$numberLong": "%lld"}}, "flag": %s})",
        i, i, i, 1704067200000LL + i * 1000LL, i % 7 == 0 ? "true" : "false");
    distinct.push_back(qv::testing::MongoPeer::doc(json));
  }
  std::vector<std::shared_ptr<bson_t>> all;
  all.reserve(rows);
  for (std::uint64_t i = 0; i < rows; ++i) all.push_back(distinct[i % distinct.size()]);
  return all;
}

}  // namespace

int mongo_stream_bench(int argc, char** argv) {
  std::uint64_t rows = 1'000'000;
  std::string mode;
  std::vector<std::string> modes = {"node", "engine", "bridge"};
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::stoull(argv[++i]);
    else if (a == "--mode" && i + 1 < argc) mode = argv[++i];
    else if (a == "--only" && i + 1 < argc) modes = {argv[++i]};
    else {
      std::fprintf(stderr, "usage: session_stream_bench mongo [--rows N] [--only node|engine|bridge]\n");
      return 2;
    }
  }
  if (!mode.empty()) {
    std::printf("%s\n", run_mode(mode, rows).line().c_str());
    return 0;
  }
  std::fprintf(stderr, "starting the loopback MongoDB peer with %s documents...\n", grouped(rows).c_str());
  qv::testing::MongoPeer peer;
  peer.add_collection("bench", "orders", documents(rows));
  ::setenv("MONGO_PORT", std::to_string(peer.port()).c_str(), 1);

  const std::map<std::string, const char*> labels = {{"node", "node (npm mongodb, batch 500)"},
                                                     {"engine", "engine (driver + pump, acks)"},
                                                     {"bridge", "bridge (program + qv-call)"}};
  int status = 0;
  std::vector<Named> results = run_modes({"mongo", "--rows", std::to_string(rows)}, modes, rows, labels, status);
  std::printf(
      "MongoDB wire peer, a find over %s documents of five fields "
      "(int, string, double, date, bool), read to the end\n\n",
      grouped(rows).c_str());
  std::optional<RatioColumn> ratio;
  if (labels.count("node") && std::find(modes.begin(), modes.end(), "node") != modes.end())
    ratio = RatioColumn{"vs node", labels.at("node")};
  const double call_ms = print_rows(results, ratio);
  std::printf("\nnode: timed by the script from the find to the last document (its start and connection left out).\n");
  if (call_ms >= 0)
    std::printf(
        "bridge: a bare qv-call (app_info) took %.0f ms from start to exit; its first chunk includes that start.\n",
        call_ms);
  return status;
}
