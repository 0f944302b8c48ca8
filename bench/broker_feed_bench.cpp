// Tails one Kafka topic from its first record to its last through the whole
// program: the headless program's subscribe_feed on a window channel read by
// qv-call, beside kcat reading the same topic to the end in the same run.
// Prints the rates of both, the ratio, and the program's peak memory. Goal:
// at least half of kcat's rate.
//
// The cluster is the client library's mock cluster inside this process (its
// records spread over 32 partitions so that each keeps its share whole); the
// program and kcat reach it over loopback.
//
//   broker_feed_bench [MESSAGES [BODY_BYTES [PARTITIONS]]]   (default 1000000, 100 and 32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_process.h"
#include "kcat_run.h"
#include "qv/broker_kafka/testing/mock_cluster.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

// One process's resident memory now or at its peak (VmHWM), in KiB.
long status_kib(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

using bench::Run;
using bench::run_kcat;

std::uint64_t count_of(std::string_view line, std::string_view needle) {
  std::uint64_t n = 0;
  for (auto at = line.find(needle); at != std::string_view::npos; at = line.find(needle, at + needle.size())) ++n;
  return n;
}

std::string subscription_of(std::string_view line) {
  constexpr std::string_view key = "\"subscriptionId\":\"";
  auto at = line.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  return std::string(line.substr(at, line.find('"', at) - at));
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t messages = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const std::size_t body_bytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100;
  const int partitions = argc > 3 ? std::atoi(argv[3]) : 32;
  broker_kafka::testing::MockCluster cluster;
  const std::string topic = "bench";
  cluster.create_topic(topic, partitions);
  {
    std::vector<broker_kafka::testing::MockRecord> records;
    records.reserve(100000);
    std::uint64_t made = 0;
    while (made < messages) {
      records.clear();
      for (; made < messages && records.size() < 100000; ++made)
        records.push_back({static_cast<std::int32_t>(made % static_cast<std::uint64_t>(partitions)),
                           std::nullopt,
                           std::string(body_bytes, 'x'),
                           {},
                           std::nullopt});
      if (auto e = cluster.produce(topic, records); !e.empty()) {
        std::fprintf(stderr, "producing failed: %s\n", e.c_str());
        return 1;
      }
    }
  }
  const Run kcat = run_kcat(cluster.bootstraps(), topic);

  bench::Program program(std::filesystem::path(bench::self_exe()).parent_path());
  if (!program.ready()) {
    std::fprintf(stderr, "the program did not start\n");
    return 1;
  }
  Json draft = bench::json_object({{"id", Json()},
                                   {"name", Json("bench")},
                                   {"kind", Json("kafka")},
                                   {"endpoints", Json()},
                                   {"virtualHost", Json("")},
                                   {"username", Json("")},
                                   {"production", Json(false)},
                                   {"projectId", Json("default")}});
  JsonArray endpoints;
  for (const auto& e : cluster.endpoints())
    endpoints.push_back(bench::json_object({{"host", Json(e.host)}, {"port", Json(static_cast<unsigned>(e.port))}}));
  draft.set("endpoints", Json(std::move(endpoints)));
  auto saved = program.call(
      "save_broker", bench::json_object({{"draft", draft},
                                         {"given", bench::json_of(R"({"password":null,"registryPassword":null})")}}));
  if (!saved) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  const Json id = *saved->find("id");
  if (auto opened = program.call("open_broker", bench::json_object({{"connectionId", id}})); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  Run ours;
  const long resident_before = status_kib(program.pid(), "VmRSS:");
  const auto t0 = Clock::now();
  bench::Child tail =
      program.qv_call("subscribe_feed", bench::json_object({{"connectionId", id},
                                                            {"command", Json("tail " + topic + " --from earliest")},
                                                            {"onMessage", Json("channel")}}));
  std::string sub;
  while (ours.messages < messages) {
    auto line = tail.line(std::chrono::seconds(60));
    if (!line) break;
    if (sub.empty()) sub = subscription_of(*line);
    ours.messages += count_of(*line, "{\"position\":");
  }
  ours.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  (void)program.call("unsubscribe_feed", bench::json_object({{"connectionId", id}, {"subscriptionId", Json(sub)}}));
  (void)tail.drain();
  (void)tail.wait_for(std::chrono::seconds(30));
  ours.peak_kib = status_kib(program.pid(), "VmHWM:");
  (void)program.close();

  const double mb = static_cast<double>(messages * body_bytes) / 1e6;
  std::printf("messages %llu of %zu bytes over %d partition(s)\n", static_cast<unsigned long long>(messages),
              body_bytes, partitions);
  std::printf("kcat:     %.0f msg/s  %.1f MB/s  %.2f s\n", messages / kcat.seconds, mb / kcat.seconds, kcat.seconds);
  std::printf("program:  %.0f msg/s  %.1f MB/s  %.2f s  peak %ld KiB (%ld KiB resident before the tail)\n",
              ours.messages / ours.seconds, mb / ours.seconds, ours.seconds, ours.peak_kib, resident_before);
  std::printf("ratio:    %.2f of kcat's rate (goal 0.50)\n", kcat.seconds / ours.seconds);
  if (ours.messages != messages) {
    std::fprintf(stderr, "the program gave %llu of %llu messages\n", static_cast<unsigned long long>(ours.messages),
                 static_cast<unsigned long long>(messages));
    return 1;
  }
  return 0;
}
