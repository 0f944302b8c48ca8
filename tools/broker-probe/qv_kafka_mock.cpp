// qv-kafka-mock [--brokers N] TOPIC[:PARTITIONS]...
//
// A Kafka cluster of the client library's mock brokers in a process of its
// own, for the tests of the programs: prints its bootstrap list, creates the
// topics named (one partition unless said), then produces what each line of
// its standard input says, prints "ready" at the end of the input, and
// serves until it is stopped. A line is a JSON object:
//   {"topic":"t","partition":0,"key":"k"|null,"value":"v"|null,
//    "headers":[["name","value"],...],"timestamp":1700000000000,"codec":"gzip","repeat":1}
// or {"holdFetches":true|false}: while held, every fetch is refused with an
// error the client retries, so readers receive nothing.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "qv/broker_kafka/testing/mock_cluster.h"
#include "qv/core/json.h"

namespace {

using qv::broker_kafka::testing::MockCluster;
using qv::broker_kafka::testing::MockRecord;

std::optional<std::string> text_or_null(const qv::Json& object, const char* name) {
  const auto* v = object.find(name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

std::optional<std::int64_t> integer(const qv::Json& object, const char* name) {
  const auto* v = object.find(name);
  if (!v || !v->is_integer()) return std::nullopt;
  return v->as_int();
}

}  // namespace

int main(int argc, char** argv) {
  int brokers = 1;
  std::vector<std::pair<std::string, int>> topics;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--brokers" && i + 1 < argc) {
      brokers = std::stoi(argv[++i]);
      continue;
    }
    auto colon = a.rfind(':');
    if (colon == std::string::npos) topics.emplace_back(a, 1);
    else topics.emplace_back(a.substr(0, colon), std::stoi(a.substr(colon + 1)));
  }
  MockCluster cluster(brokers);
  std::cout << cluster.bootstraps() << std::endl;
  for (const auto& [name, parts] : topics) {
    if (auto e = cluster.create_topic(name, parts); !e.empty()) {
      std::cerr << "qv-kafka-mock: " << name << ": " << e << std::endl;
      return 1;
    }
  }
  // Records are gathered per topic and codec so that each run goes out in
  // batches, as a producer sends them.
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    auto parsed = qv::parse_json(line);
    if (!parsed || !parsed->is_object()) {
      std::cerr << "qv-kafka-mock: not a JSON object: " << line << std::endl;
      return 1;
    }
    const qv::Json& o = *parsed;
    if (const auto* hold = o.find("holdFetches")) {
      cluster.fail_fetches(hold->is_bool() && hold->as_bool());
      continue;
    }
    MockRecord r;
    const auto topic = text_or_null(o, "topic").value_or("");
    r.partition = static_cast<std::int32_t>(integer(o, "partition").value_or(0));
    r.key = text_or_null(o, "key");
    r.value = text_or_null(o, "value");
    r.timestamp_ms = integer(o, "timestamp");
    if (const auto* hs = o.find("headers"); hs && hs->is_array())
      for (const auto& h : hs->as_array())
        if (h.is_array() && h.as_array().size() == 2 && h.as_array()[0].is_string() && h.as_array()[1].is_string())
          r.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
    const std::int64_t repeat = integer(o, "repeat").value_or(1);
    const auto codec = text_or_null(o, "codec").value_or("none");
    std::vector<MockRecord> records(static_cast<std::size_t>(std::max<std::int64_t>(repeat, 0)), r);
    if (auto e = cluster.produce(topic, records, codec); !e.empty()) {
      std::cerr << "qv-kafka-mock: " << topic << ": " << e << std::endl;
      return 1;
    }
  }
  std::cout << "ready" << std::endl;
  // Serves until a signal ends the process.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigprocmask(SIG_BLOCK, &ending, nullptr);
  int which = 0;
  sigwait(&ending, &which);
  return 0;
}
