// Tails one Kafka topic from its first record to its last through the Kafka
// back end's Feed (the feed's own client and thread, bounded prefetch, the
// bounded feed) and, beside it in the same run, through kcat reading the
// same topic to the end. Prints messages and megabytes per second for both,
// the ratio, and peak resident memory. Goal: at least 0.8 of kcat's rate.
//
// The mock brokers keep about 5 MB per partition, so the records are spread
// over 32 partitions by default to be held whole.
//
// The cluster is the client library's mock cluster inside this process, so
// its stored records count in this process's resident memory: the bench
// prints the memory before the tail and the peak during it.
//
//   broker_tail_bench [MESSAGES [BODY_BYTES [PARTITIONS]]]   (default 1000000, 100 and 32)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qv/broker_kafka/kafka.h"
#include "kcat_run.h"
#include "qv/broker_kafka/testing/mock_cluster.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

long status_kib(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
  return -1;
}

// Starts the peak over from what is resident now.
void reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

using bench::Run;
using bench::run_kcat;

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the whole process spent while the feed read the topic (its client's
// threads, the mock brokers serving it, the feed's thread and the reader):
// steadier than the rate on a shared machine, and what a change to the
// hand-over moves.
struct FeedWork {
  double cpu_seconds = 0;
  long voluntary_switches = 0;
  long involuntary_switches = 0;
};
FeedWork feed_work;

Run run_feed(rt::Runtime& runtime, const std::vector<Endpoint>& endpoints, const std::string& topic,
             std::uint64_t expected) {
  auto driver = broker_kafka::make_kafka_driver(runtime);
  auto config = std::make_shared<BrokerConfig>();
  config->endpoints = endpoints;
  brokers::BrokerConnectParams params;
  params.config = config;
  reset_peak();
  rusage usage_before{};
  getrusage(RUSAGE_SELF, &usage_before);
  const auto t0 = Clock::now();
  auto opened = qvtest::run_on(runtime, driver->connect_broker(params, std::nullopt));
  if (!opened) {
    std::fprintf(stderr, "the connection failed: %s\n", display_app_error(opened.error()).c_str());
    std::exit(1);
  }
  auto feed = qvtest::run_on(runtime, (*opened)->subscribe(brokers::FeedStart{brokers::FeedStart::Earliest{}},
                                                           SubscriptionId{"bench"}, ObjectPath{{topic}}));
  if (!feed) {
    std::fprintf(stderr, "the feed failed: %s\n", display_app_error(feed.error()).c_str());
    std::exit(1);
  }
  Run r;
  std::uint64_t bytes = 0;
  while (r.messages < expected) {
    auto item = feed->next_blocking();
    if (!item || !*item) break;
    if (r.messages == 0) r.first_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    bytes += (**item).body ? (**item).body->size() : 0;
    ++r.messages;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peak_kib = status_kib("VmHWM:");
  rusage usage_after{};
  getrusage(RUSAGE_SELF, &usage_after);
  feed_work = FeedWork{cpu_seconds(usage_after) - cpu_seconds(usage_before),
                       usage_after.ru_nvcsw - usage_before.ru_nvcsw, usage_after.ru_nivcsw - usage_before.ru_nivcsw};
  qvtest::run_on(runtime, (*opened)->close());
  (void)bytes;
  return r;
}

// The feed channel alone, for what bounds the tail: a thread pushes ready
// messages of the same size as fast as the channel takes them, and this
// thread reads them as the tail does.
// With `run` above one, the messages are handed on in runs of that many,
// as the Kafka back end hands them.
Run run_channel(std::uint64_t count, std::size_t body_bytes, std::size_t run) {
  auto pair = brokers::make_feed();
  const auto t0 = Clock::now();
  std::thread producer([&, sender = std::move(pair.sender)] {
    std::vector<brokers::FeedItem> items;
    for (std::uint64_t i = 0; i < count; ++i) {
      brokers::BrokerMessage m;
      m.body.emplace(body_bytes, 'x');
      m.position.value = brokers::MessagePosition::Partitioned{0, i};
      if (run <= 1) {
        if (!sender.push_blocking(std::move(m))) break;
        continue;
      }
      items.emplace_back(std::move(m));
      if (items.size() == run || i + 1 == count) {
        if (!sender.push_run_blocking(items).status) break;
        items.clear();
      }
    }
    sender.finish();
  });
  Run r;
  while (auto item = pair.feed.next_blocking()) {
    if (!*item) break;
    ++r.messages;
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  producer.join();
  return r;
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
  const long resident_before = status_kib("VmRSS:");
  rt::Runtime runtime;
  runtime.start();
  const Run kcat = run_kcat(cluster.bootstraps(), topic);
  const Run ours = run_feed(runtime, cluster.endpoints(), topic, messages);
  const Run channel = run_channel(messages, body_bytes, 1);
  const Run channel_runs = run_channel(messages, body_bytes, 64);
  const double mb = static_cast<double>(messages * body_bytes) / 1e6;
  std::printf("messages %llu of %zu bytes over %d partition(s)\n", static_cast<unsigned long long>(messages),
              body_bytes, partitions);
  std::printf("kcat:     %.0f msg/s  %.1f MB/s  %.2f s  peak %ld KiB (its own process)\n", messages / kcat.seconds,
              mb / kcat.seconds, kcat.seconds, kcat.peak_kib);
  std::printf("feed:     %.0f msg/s  %.1f MB/s  %.2f s  peak %ld KiB (this process, %ld KiB resident before)\n",
              ours.messages / ours.seconds, mb / ours.seconds, ours.seconds, ours.peak_kib, resident_before);
  std::printf("          first record after %.2f s (connecting, resolving the starts, the first fetch)\n",
              ours.first_seconds);
  std::printf("          process CPU %.2f s, context switches %ld voluntary, %ld involuntary, during the feed\n",
              feed_work.cpu_seconds, feed_work.voluntary_switches, feed_work.involuntary_switches);
  std::printf("ratio:    %.2f of kcat's rate (goal 0.80)\n", kcat.seconds / ours.seconds);
  std::printf("channel:  %.0f msg/s  the feed channel alone, ready messages from one thread to another\n",
              channel.messages / channel.seconds);
  std::printf("          %.0f msg/s  the same in runs of 64\n", channel_runs.messages / channel_runs.seconds);
  if (ours.messages != messages) {
    std::fprintf(stderr, "the feed gave %llu of %llu messages\n", static_cast<unsigned long long>(ours.messages),
                 static_cast<unsigned long long>(messages));
    return 1;
  }
  return 0;
}
