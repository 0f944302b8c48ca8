#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "qv/diag/telemetry_state.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

namespace qv::diag {
namespace {

Settings with(std::optional<bool> reports, std::optional<bool> counts, Language lang = Language::En) {
  Settings s;
  s.crash_reports = reports;
  s.usage_counts = counts;
  s.language = lang;
  return s;
}

TEST(ReadableShape, ByExample) {
  const std::string forty(40, 'a');
  const std::string forty_one(41, 'a');
  struct Case {
    std::string text;
    bool readable;
  } cases[] = {
      {"grid", true},         {"grid.header", true},   {"tree.contextMenu.copyName", true},
      {forty, true},          {"Grid", false},         {"grid.", false},
      {".grid", false},       {"grid..header", false}, {"grid.header2", false},
      {"grid-header", false}, {"grid_header", false},  {"", false},
      {forty_one, false},     {"gr id", false},        {"gr\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_readable_shape(c.text), c.readable) << c.text;
}

TEST(TelemetryState, NullConsentQueuesNothingUntilTheSwitchIsOn) {
  TelemetryState st(true, true);
  st.apply_telemetry_settings(with(std::nullopt, std::nullopt));
  st.queue_command_id("editor.run");
  st.queue_fault_place("grid");
  auto b = st.take_pending();
  EXPECT_FALSE(b.usage_counts_on);
  EXPECT_FALSE(b.app_started_pending);
  EXPECT_TRUE(b.command_ids.empty());
  EXPECT_TRUE(b.fault_places.empty());

  st.apply_telemetry_settings(with(true, true));
  st.queue_command_id("editor.run");
  b = st.take_pending();
  EXPECT_TRUE(b.app_started_pending);
  EXPECT_EQ(b.command_ids, std::vector<std::string>{"editor.run"});
}

TEST(TelemetryState, AnIdIsQueuedOncePerRunEvenAfterTheSwitchFlips) {
  TelemetryState st(false, true);
  st.apply_telemetry_settings(with(std::nullopt, true));
  st.queue_command_id("editor.run");
  st.queue_command_id("editor.run");
  auto b = st.take_pending();
  EXPECT_EQ(b.command_ids, std::vector<std::string>{"editor.run"});
  st.queue_command_id("editor.run");
  st.apply_telemetry_settings(with(std::nullopt, false));
  st.apply_telemetry_settings(with(std::nullopt, true));
  st.queue_command_id("editor.run");
  b = st.take_pending();
  EXPECT_TRUE(b.command_ids.empty());
  EXPECT_FALSE(b.app_started_pending);  // it went out once already
}

TEST(TelemetryState, TurningOffWithdrawsWhatWaitsAndForgetsIt) {
  TelemetryState st(true, true);
  st.apply_telemetry_settings(with(true, true));
  st.queue_command_id("a.b");
  st.queue_command_id("c");
  st.queue_fault_place("grid");
  st.apply_telemetry_settings(with(false, false));
  auto b = st.take_pending();
  EXPECT_TRUE(b.command_ids.empty());
  EXPECT_TRUE(b.fault_places.empty());
  EXPECT_FALSE(b.app_started_pending);  // withdrawn before it went out
  st.apply_telemetry_settings(with(true, true));
  st.queue_command_id("a.b");
  st.queue_command_id("c");
  st.queue_fault_place("grid");
  b = st.take_pending();
  EXPECT_TRUE(b.app_started_pending);
  EXPECT_EQ(b.command_ids, (std::vector<std::string>{"a.b", "c"}));
  EXPECT_EQ(b.fault_places, std::vector<std::string>{"grid"});
}

TEST(TelemetryState, ABuildWithoutTheKeyKeepsItsSwitchOff) {
  TelemetryState st(false, false);
  st.apply_telemetry_settings(with(true, true, Language::Ru));
  st.queue_fault_place("grid");
  st.queue_command_id("editor.run");
  auto b = st.take_pending();
  EXPECT_FALSE(b.crash_reports_on);
  EXPECT_FALSE(b.usage_counts_on);
  EXPECT_EQ(b.language, Language::Ru);
  EXPECT_TRUE(b.fault_places.empty());
  EXPECT_TRUE(b.command_ids.empty());
}

TEST(TelemetryState, AWakeGivenWhileNobodyWaitsEndsTheNextWaitAtOnce) {
  rt::Runtime runtime;
  runtime.start();
  rt::FakeClock clock;
  TelemetryState st(true, true);
  st.apply_telemetry_settings(with(true, true));  // saving the settings wakes the sender
  EXPECT_TRUE(qvtest::run_on(runtime, st.wait_for_wake(clock, std::chrono::seconds(60))));
  EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(TelemetryState, AWaitWithoutAWakeEndsWhenThePeriodHasRun) {
  rt::Runtime runtime;
  runtime.start();
  rt::FakeClock clock;
  TelemetryState st(true, true);
  auto done = boost::asio::co_spawn(runtime.executor(), st.wait_for_wake(clock, std::chrono::seconds(60)),
                                    boost::asio::use_future);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(std::chrono::seconds(60));
  EXPECT_FALSE(done.get());
}

TEST(TelemetryState, AWakeDuringAWaitEndsIt) {
  rt::Runtime runtime;
  runtime.start();
  rt::FakeClock clock;
  TelemetryState st(true, true);
  auto done = boost::asio::co_spawn(runtime.executor(), st.wait_for_wake(clock, std::chrono::seconds(60)),
                                    boost::asio::use_future);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  st.wake();
  EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace qv::diag
