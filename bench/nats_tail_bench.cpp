// Tails one JetStream stream from its first message to its last through the
// NATS back end (the feed's own consumer, pulled 500 at a time on the feed's
// thread, into the bounded feed) and, beside it in the same run, through a
// bare cnats pull loop over a consumer of the same settings, fetching 500 at
// a time. Prints messages and megabytes per second for both, the ratio, and
// the peak resident memory of each part. Goal: at least half the bare rate.
//
// The server is a temporary one started with scripts/nats-test-server, or an
// existing one named by NT_HOST and NT_PORT; the bench makes the stream
// QV_BENCH (subjects bench.>) in memory and deletes it at the end.
//
//   nats_tail_bench [MESSAGES [BODY_BYTES]]     (default 200000 and 256)
#include <nats/nats.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "qv/broker-nats/nats.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

using namespace qv;
using namespace qv::brokers;
using Clock = std::chrono::steady_clock;

namespace {

std::map<std::string, std::string> start_server(const std::string& dir) {
  std::map<std::string, std::string> facts;
  std::string cmd = std::string(QV_SOURCE_DIR) + "/scripts/nats-test-server start " + dir;
  FILE* p = popen(cmd.c_str(), "r");
  char line[1024];
  while (p && fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    auto eq = l.find('=');
    if (eq != std::string::npos) facts[l.substr(0, eq)] = l.substr(eq + 1);
  }
  if (p) pclose(p);
  return facts;
}

// Peak resident memory since the last reset, in KiB.
long peak_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
long resident_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}
// Sets the peak back to what is resident now.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Run {
  double seconds = 0;
  long messages = 0;
  long bytes = 0;
  long base_kib = 0;
  long peak_kib = 0;
};

Run through_back_end(rt::Runtime& rt, const std::string& host, int port, long count) {
  Run run;
  reset_peak();
  run.base_kib = resident_kib();
  auto cfg = std::make_shared<BrokerConfig>();
  cfg->kind = BrokerKind::Nats;
  cfg->endpoints = {{host, static_cast<std::uint16_t>(port)}};
  BrokerConnectParams p;
  p.config = cfg;
  auto driver = nats::make_nats_broker_driver(rt);
  auto opened = qvtest::run_on(rt, driver->connect_broker(p, std::nullopt));
  if (!opened.ok()) {
    std::fprintf(stderr, "open: %s\n", display_app_error(opened.error()).c_str());
    std::exit(1);
  }
  auto& c = *opened.value();
  auto t0 = Clock::now();
  auto feed = qvtest::run_on(
      rt, c.subscribe(FeedStart{FeedStart::Earliest{}}, SubscriptionId{"bench"}, ObjectPath{{"bench.x"}}));
  if (!feed.ok()) {
    std::fprintf(stderr, "subscribe: %s\n", display_app_error(feed.error()).c_str());
    std::exit(1);
  }
  while (run.messages < count) {
    auto item = feed.value().next_blocking();
    if (!item || !item->ok()) break;
    run.bytes += static_cast<long>(item->value().body ? item->value().body->size() : 0);
    ++run.messages;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.peak_kib = peak_kib();
  qvtest::run_on(rt, c.close());
  return run;
}

Run bare_pull(natsConnection* nc, jsCtx* js, long count) {
  Run run;
  reset_peak();
  run.base_kib = resident_kib();
  auto t0 = Clock::now();
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = "QV_BENCH";
  so.Config.AckPolicy = js_AckNone;
  so.Config.MaxDeliver = 1;
  so.Config.MemoryStorage = true;
  so.Config.Replicas = 1;
  so.Config.DeliverPolicy = js_DeliverAll;
  natsSubscription* sub = nullptr;
  jsErrCode jerr = static_cast<jsErrCode>(0);
  natsStatus s = js_PullSubscribe(&sub, js, "bench.x", "qv-bench-bare", nullptr, &so, &jerr);
  if (s != NATS_OK) {
    std::fprintf(stderr, "bare subscribe: %s\n", natsStatus_GetText(s));
    std::exit(1);
  }
  while (run.messages < count) {
    natsMsgList list = {nullptr, 0};
    s = natsSubscription_Fetch(&list, sub, 500, 5000, &jerr);
    if (s != NATS_OK && list.Count == 0) break;
    for (int i = 0; i < list.Count; ++i) {
      // The same copies the back end makes of each message.
      std::string subject = natsMsg_GetSubject(list.Msgs[i]);
      std::string body(natsMsg_GetData(list.Msgs[i]), static_cast<std::size_t>(natsMsg_GetDataLength(list.Msgs[i])));
      run.bytes += static_cast<long>(body.size());
      ++run.messages;
    }
    natsMsgList_Destroy(&list);
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.peak_kib = peak_kib();
  (void)js_DeleteConsumer(js, "QV_BENCH", "qv-bench-bare", nullptr, nullptr);
  natsSubscription_Destroy(sub);
  return run;
}

void print(const char* name, const Run& r) {
  std::printf("%-22s %9ld msgs in %7.3f s: %10.0f msgs/s %8.1f MB/s, peak %7ld KiB (+%ld over %ld)\n", name, r.messages,
              r.seconds, r.messages / r.seconds, r.bytes / r.seconds / 1e6, r.peak_kib, r.peak_kib - r.base_kib,
              r.base_kib);
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 200000;
  const long body_bytes = argc > 2 ? std::atol(argv[2]) : 256;
  std::string host = std::getenv("NT_HOST") ? std::getenv("NT_HOST") : "";
  std::string port_text = std::getenv("NT_PORT") ? std::getenv("NT_PORT") : "";
  std::string dir;
  if (host.empty() || port_text.empty()) {
    char tmpl[] = "/tmp/qv-natsbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    dir = std::string(tmpl) + "/s";
    auto facts = start_server(dir);
    host = facts["NT_HOST"];
    port_text = facts["NT_PORT"];
    if (host.empty() || port_text.empty()) {
      std::fprintf(stderr, "the NATS test server did not start\n");
      return 1;
    }
  }
  const int port = std::atoi(port_text.c_str());

  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  std::string url = "nats://" + host + ":" + port_text;
  if (natsConnection_ConnectTo(&nc, url.c_str()) != NATS_OK || natsConnection_JetStream(&js, nc, nullptr) != NATS_OK) {
    std::fprintf(stderr, "cannot reach %s\n", url.c_str());
    return 1;
  }
  (void)js_DeleteStream(js, "QV_BENCH", nullptr, nullptr);
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = "QV_BENCH";
  const char* subjects[] = {"bench.>"};
  cfg.Subjects = subjects;
  cfg.SubjectsLen = 1;
  cfg.Storage = js_MemoryStorage;
  jsStreamInfo* si = nullptr;
  if (js_AddStream(&si, js, &cfg, nullptr, nullptr) != NATS_OK) {
    std::fprintf(stderr, "cannot make the stream\n");
    return 1;
  }
  jsStreamInfo_Destroy(si);
  std::string body(static_cast<std::size_t>(body_bytes), 'q');
  for (long i = 0; i < count; ++i) js_PublishAsync(js, "bench.x", body.data(), static_cast<int>(body.size()), nullptr);
  js_PublishAsyncComplete(js, nullptr);

  rt::Runtime rt;
  rt.start();
  std::printf("%ld messages of %ld bytes in one stream\n", count, body_bytes);
  Run ours = through_back_end(rt, host, port, count);
  Run bare = bare_pull(nc, js, count);
  print("back end feed", ours);
  print("bare cnats pull", bare);
  std::printf("ratio (back end / bare): %.2f\n", (ours.messages / ours.seconds) / (bare.messages / bare.seconds));

  (void)js_DeleteStream(js, "QV_BENCH", nullptr, nullptr);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  rt.stop();
  if (!dir.empty()) {
    (void)std::system((std::string(QV_SOURCE_DIR) + "/scripts/nats-test-server stop " + dir + " >/dev/null").c_str());
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(dir).parent_path(), ec);
  }
  return ours.messages == count && bare.messages == count ? 0 : 1;
}
