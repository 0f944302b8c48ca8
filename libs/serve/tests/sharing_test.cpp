// The sharing operations with injected clocks: the code's 120 s, presence's
// 300 s and the sweep's 60 s, and what each command lets go of.
#include <gtest/gtest.h>

#include "serve_support.h"

using namespace servetest;
using namespace std::chrono_literals;

namespace {

DoorwayRandom code_42() {
  auto r = system_doorway_random();
  r.code_number = [] { return 42u; };
  return r;
}

std::vector<Someone> who(Served& s) { return qvtest::run_on(s.runtime, s.sharing->who_is_here()); }

}  // namespace

TEST(Sharing, OffersOnlyWhileRunningAndShowsTheCodeUntilItsExpiry) {
  rt::FakeClock clock;
  Served s(&clock, {}, code_42());
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->offer()).code, std::nullopt) << "sharing is off";
  s.start();
  EXPECT_EQ(s.offer(), "000042");
  clock.set_unix_ms(clock.unix_ms() + kCodeLifetimeMs - 1);
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->state()).code, "000042");
  clock.set_unix_ms(clock.unix_ms() + 1);
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->state()).code, std::nullopt);
  Reply r = curl(s.port, "/pair", json_post(R"({"code":"000042","name":"n"})"));
  EXPECT_EQ(r.body, R"({"refused":"expired"})");
  EXPECT_EQ(curl(s.port, "/pair", json_post(R"({"code":"000042","name":"n"})")).body,
            R"({"refused":"nothing_offered"})");
  s.offer();
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->withdraw()).code, std::nullopt);
}

TEST(Sharing, PresenceCountsTheLastSignOfLifeWithinFiveMinutes) {
  rt::FakeClock clock;
  Served s(&clock);
  s.start();
  auto [old_id, old_token] = s.pair("old");
  clock.set_unix_ms(clock.unix_ms() + 1);
  auto [new_id, new_token] = s.pair("new");
  clock.set_unix_ms(clock.unix_ms() + kPresenceWindowMs - 1);
  // "old" was paired exactly 300 s ago: present.
  EXPECT_EQ(who(s).size(), 2u);
  clock.set_unix_ms(clock.unix_ms() + 1);
  auto now = who(s);
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(*now[0].name, "new");
  EXPECT_EQ(curl(s.port, "/hello", bearer(old_token)).status, 200);
  EXPECT_EQ(who(s).size(), 2u) << "a greeting brings a device back";
  auto state = qvtest::run_on(s.runtime, s.sharing->state());
  EXPECT_EQ(state.devices[0].name, "old") << "oldest pairing first";
  EXPECT_EQ(state.devices[1].last_seen, std::nullopt);
  EXPECT_NE(write_json(to_json(state.devices[1])).find("\"last_seen\":null"), std::string::npos);
}

TEST(Sharing, TheSweepLetsGoOfQuietDevicesEveryMinute) {
  rt::FakeClock clock;
  Served s(&clock);
  s.start();
  auto [id, token] = s.pair("quiet");
  // The first tick runs at once and finds nobody stale; then it sleeps.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_TRUE(s.answerer->let_go_so_far().empty());
  clock.advance(kSweepPeriod * 5);  // five minutes: exactly at the window, present
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_TRUE(s.answerer->let_go_so_far().empty());
  clock.advance(kSweepPeriod);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_EQ(s.answerer->let_go_so_far(), std::vector<DeviceId>{DeviceId{id}});
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->state()).devices.size(), 1u) << "stale devices stay paired";
}

TEST(Sharing, ForgettingAllowingAndStoppingLetGo) {
  rt::FakeClock clock;
  Served s(&clock);
  s.start();
  auto [id, token] = s.pair("d");
  s.answerer->holdings[DeviceId{id}] = {"db"};
  EXPECT_EQ(qvtest::run_on(s.runtime, s.sharing->state()).devices.at(0).open, std::vector<std::string>{"db"});

  qvtest::run_on(s.runtime, s.sharing->allow(DeviceId{"no-such-device"}, true));
  EXPECT_TRUE(s.answerer->let_go_so_far().empty()) << "an unknown device lets go of nothing";
  auto allowed = qvtest::run_on(s.runtime, s.sharing->allow(DeviceId{id}, false));
  EXPECT_FALSE(allowed.devices.at(0).may_write);
  EXPECT_EQ(s.answerer->let_go_so_far().size(), 1u) << "the same value still lets go";
  qvtest::run_on(s.runtime, s.sharing->allow(DeviceId{id}, true));
  s.answerer->answers["list_sessions"] = Json::array();
  curl(s.port, "/ask", json_post(R"({"cmd":"list_sessions"})", bearer(token)));
  {
    std::lock_guard l(s.answerer->m);
    ASSERT_EQ(s.answerer->asked.size(), 1u);
    EXPECT_TRUE(s.answerer->asked[0].may_write);
  }

  auto stopped = qvtest::run_on(s.runtime, s.sharing->stop());
  EXPECT_EQ(stopped.code, std::nullopt);
  EXPECT_EQ(stopped.devices.size(), 1u) << "pairings outlive a stop";
  EXPECT_EQ(s.answerer->let_go_so_far().size(), 3u);

  qvtest::run_on(s.runtime, s.sharing->forget(DeviceId{"no-such-device"}));
  EXPECT_EQ(s.answerer->let_go_so_far().back().value, "no-such-device")
      << "forgetting asks whether or not it was there";
  auto forgotten = qvtest::run_on(s.runtime, s.sharing->forget(DeviceId{id}));
  EXPECT_TRUE(forgotten.devices.empty());
  s.start();
  EXPECT_EQ(curl(s.port, "/hello", bearer(token)).status, 401);
}

// The owner forgets a device while the host is answering its question: the
// answer, once made, is not sent, and what the device held is let go of.
TEST(Sharing, AnAnswerInFlightWhenTheDeviceIsForgottenIsNotSent) {
  Served s;
  s.start();
  auto [id, token] = s.pair();
  FILE* client = ask_held_count(s, token);
  ASSERT_NE(client, nullptr);
  qvtest::run_on(s.runtime, s.sharing->forget(DeviceId{id}));
  EXPECT_EQ(s.answerer->let_go_so_far(), std::vector<DeviceId>{DeviceId{id}});
  s.answerer->hold->cancel();
  const std::string out = rest_of(client);
  EXPECT_EQ(out.rfind("HTTP/1.1 401", 0), 0u) << out;
  EXPECT_TRUE(out.ends_with(R"({"refused":"unknown"})")) << out;
}
