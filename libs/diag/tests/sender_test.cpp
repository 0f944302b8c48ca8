#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <set>

#include "qv/core/json.h"
#include "qv/diag/messages.h"
#include "qv/diag/sender.h"
#include "qv/runtime/clock.h"
#include "qv/runtime/runtime.h"
#include "qv/store/log.h"
#include "qv/testing/http_peer.h"
#include "qv/testing/run_on.h"
#include "qv/testing/test_support.h"

namespace qv::diag {
namespace {

using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

Settings agreed(bool usage, bool crashes) {
  Settings s;
  s.usage_counts = usage;
  s.crash_reports = crashes;
  return s;
}

// The usage-analytics service and the crash-report service: one HTTPS peer
// on a CA made for the test, trusted through the sender's CA file.
class Sender : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"sender"};
  std::optional<qv::testing::TestCerts> certs = qv::testing::make_test_certs(dir.path.string());
  int status = 200;
  std::unique_ptr<HttpPeer> peer;
  rt::Runtime runtime;
  rt::FakeClock clock{1772355907042};
  std::shared_ptr<TelemetryState> state = std::make_shared<TelemetryState>(true, true);
  std::vector<store::LogEvent> logs;
  std::mutex logs_m;
  store::LogSink previous;

  void SetUp() override {
    ASSERT_TRUE(certs);
    peer = std::make_unique<HttpPeer>(
        [this](const PeerRequest&) {
          PeerAnswer a;
          a.status = status;
          return a;
        },
        certs);
    runtime.start();
    previous = store::set_log_sink([this](const store::LogEvent& e) {
      std::lock_guard l(logs_m);
      logs.push_back(e);
    });
  }
  void TearDown() override { store::set_log_sink(previous); }

  SenderInputs inputs(std::optional<std::string> key = "A-EU-1234567890") {
    SenderInputs in;
    in.runtime = &runtime;
    in.clock = &clock;
    in.state = state;
    in.log_folder = dir.path;
    in.info.version = "0.1.0";
    in.info.os = "linux";
    in.info.arch = "x86_64";
    in.usage_key = std::move(key);
    in.usage_endpoint = "https://localhost:" + std::to_string(peer->port()) + "/api/v0/events";
    in.ca_file = certs->ca;
    return in;
  }
  std::vector<PeerRequest> events_requests() {
    std::vector<PeerRequest> out;
    for (auto& r : peer->requests())
      if (r.path == "/api/v0/events") out.push_back(r);
    return out;
  }
};

TEST_F(Sender, TheFirstCycleSendsAppStartedWithItsKey) {
  state->apply_telemetry_settings(agreed(true, false));
  auto ctx = start_sender(inputs());
  ASSERT_TRUE(ctx);
  qvtest::run_on(runtime, sender_cycle(*ctx));
  auto reqs = events_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("App-Key"), std::optional<std::string>("A-EU-1234567890"));
  EXPECT_EQ(reqs[0].header("Content-Type"), std::optional<std::string>("application/json"));
  std::vector<std::string> names;
  for (auto& [k, v] : reqs[0].headers) names.push_back(k);
  EXPECT_LT(std::find(names.begin(), names.end(), "Content-Type"), std::find(names.begin(), names.end(), "App-Key"));
  const std::string expected_start = R"([{"eventName":"app_started","props":{},"sessionId":")" + ctx->session_id +
                                     R"(","systemProps":{"appVersion":"0.1.0","isDebug":false,"locale":"en",)"
                                     R"("osName":"Linux","osVersion":"","sdkVersion":"quorvantel@0.1.0"},)"
                                     R"("timestamp":"2026-03-01T09:05:07.042Z"}])";
  EXPECT_EQ(reqs[0].body, expected_start);
  // Sent once per run.
  qvtest::run_on(runtime, sender_cycle(*ctx));
  EXPECT_EQ(events_requests().size(), 1u);
}

TEST_F(Sender, ThirtyNotedCommandsMakeTwoRequestsWithOneTimestamp) {
  state->apply_telemetry_settings(agreed(true, false));
  for (int i = 0; i < 30; ++i)
    state->queue_command_id("cmd" + std::string(1, char('a' + i % 26)) + std::string(i / 26 + 1, 'x'));
  auto ctx = start_sender(inputs());
  ASSERT_TRUE(ctx);
  qvtest::run_on(runtime, sender_cycle(*ctx));
  auto reqs = events_requests();
  ASSERT_EQ(reqs.size(), 2u);
  auto a = parse_json(reqs[0].body), b = parse_json(reqs[1].body);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->as_array().size(), 25u);
  EXPECT_EQ(b->as_array().size(), 6u);
  std::set<std::string> stamps;
  for (auto* batch : {&*a, &*b})
    for (auto& e : batch->as_array()) stamps.insert(e.find("timestamp")->as_string());
  EXPECT_EQ(stamps.size(), 1u);
}

TEST_F(Sender, WithoutConsentOrWithAKeyNoHeaderCanCarryNothingGoesOut) {
  auto ctx = start_sender(inputs());
  ASSERT_TRUE(ctx);
  state->apply_telemetry_settings(Settings{});  // null: not asked yet
  state->queue_command_id("editor.run");
  qvtest::run_on(runtime, sender_cycle(*ctx));
  EXPECT_TRUE(events_requests().empty());

  auto bad = start_sender(inputs("A-EU-12\n34"));
  ASSERT_TRUE(bad);
  state->apply_telemetry_settings(agreed(true, false));
  qvtest::run_on(runtime, sender_cycle(*bad));
  EXPECT_TRUE(events_requests().empty());
  std::lock_guard l(logs_m);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().message, msg::kNotDelivered);
  EXPECT_EQ(logs.back().fields,
            (std::vector<std::pair<std::string, std::string>>{{"what", "counts"}, {"status", "none"}}));
}

TEST_F(Sender, ARefusedStatusIsWarnedOnceAndNotRetried) {
  status = 400;
  state->apply_telemetry_settings(agreed(true, false));
  auto ctx = start_sender(inputs());
  ASSERT_TRUE(ctx);
  qvtest::run_on(runtime, sender_cycle(*ctx));
  qvtest::run_on(runtime, sender_cycle(*ctx));
  EXPECT_EQ(events_requests().size(), 1u);
  std::lock_guard l(logs_m);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().fields,
            (std::vector<std::pair<std::string, std::string>>{{"what", "counts"}, {"status", "400"}}));
}

TEST_F(Sender, CrashRecordsAndFaultsGoFirstAndOnlyWithTheSwitchOn) {
  CrashReport r;
  r.version = "0.1.0";
  r.os = "linux";
  r.arch = "x86_64";
  r.thread = "main";
  r.build = "development";
  r.at = 1772355907041;
  qvtest::write_file(dir.path / "crashes.jsonl", crash_line(r));
  write_crash_mark(dir.path, "1772355907000");
  auto in = inputs();
  const std::string host = "localhost:" + std::to_string(peer->port());
  in.target = CrashTarget{"https://" + host + "/api/7/envelope/", "k", "https://k@" + host + "/7"};
  auto ctx = start_sender(std::move(in));
  ASSERT_TRUE(ctx);

  state->apply_telemetry_settings(agreed(false, false));
  qvtest::run_on(runtime, sender_cycle(*ctx));
  EXPECT_TRUE(peer->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path / "crashes.sent"));  // off deletes the mark

  write_crash_mark(dir.path, "1772355907000");
  state->apply_telemetry_settings(agreed(true, true));
  state->queue_fault_place("grid.header");
  qvtest::run_on(runtime, sender_cycle(*ctx));
  auto reqs = peer->requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/api/7/envelope/");
  EXPECT_NE(reqs[0].body.find("\"type\":\"panic\""), std::string::npos);
  EXPECT_NE(reqs[1].body.find("\"type\":\"grid.header\""), std::string::npos);
  EXPECT_EQ(reqs[2].path, "/api/v0/events");
  EXPECT_EQ(qvtest::read_file(dir.path / "crashes.sent"), "1772355907041");
}

TEST_F(Sender, ASavedSettingWakesTheWaitingTask) {
  state->apply_telemetry_settings(agreed(true, false));
  auto in = inputs();
  rt::CancelSignal stop;
  in.stop = stop;
  auto done = boost::asio::co_spawn(runtime.executor(), usage_sender(std::move(in)), boost::asio::use_future);
  // The first cycle runs at once, then the task waits 60 seconds.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(events_requests().size(), 1u);
  state->queue_command_id("editor.run");
  stop.cancel();
  state->apply_telemetry_settings(agreed(true, false));  // a save wakes it before the 60 seconds
  done.get();
  auto reqs = events_requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[1].body.find("\"id\":\"editor.run\""), std::string::npos);
}

}  // namespace
}  // namespace qv::diag
