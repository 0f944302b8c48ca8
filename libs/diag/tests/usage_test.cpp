#include <gtest/gtest.h>

#include "qv/core/json.h"
#include "qv/diag/semver.h"
#include "qv/diag/usage_events.h"

namespace qv::diag {
namespace {

TEST(Rfc3339, MillisecondsInUtc) {
  EXPECT_EQ(rfc3339(1772355907042), "2026-03-01T09:05:07.042Z");
  EXPECT_EQ(rfc3339(0), "1970-01-01T00:00:00.000Z");
}

TEST(SessionId, SecondsThenEightDigitsOfTheUuid) {
  std::array<unsigned char, 16> u{};
  u[15] = 42;
  EXPECT_EQ(session_id(1772355907042, u), "177235590700000042");
  EXPECT_EQ(session_id(-5000, u), "000000042");
  auto r = random_uuid();
  EXPECT_EQ(r[6] >> 4, 4);
  EXPECT_EQ(r[8] >> 6, 2);
}

TEST(UsageEndpoint, ChosenByTheKeysRegion) {
  struct Case {
    const char* key;
    const char* url;
  } cases[] = {
      {"A-EU-1234567890", "eu"}, {"A-US-1234567890", "us"}, {"A-eu-1234567890", "us"}, {"A-SH-1", "us"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(usage_endpoint(c.key, "eu", "us"), c.url) << c.key;
}

TEST(UsageBodies, AppStartedAloneIsOneCompactEventWithSortedKeys) {
  UsageRun run{"0.1.0", "linux", "17723559070000042"};
  auto bodies = usage_bodies(run, Language::En, true, {}, "2026-03-01T09:05:07.042Z");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(
      bodies[0],
      R"([{"eventName":"app_started","props":{},"sessionId":"17723559070000042","systemProps":{"appVersion":"0.1.0",)"
      R"("isDebug":false,"locale":"en","osName":"Linux","osVersion":"","sdkVersion":"quorvantel@0.1.0"},)"
      R"("timestamp":"2026-03-01T09:05:07.042Z"}])");
}

TEST(UsageBodies, ThirtyCommandsAndTheStartMakeRequestsOf25And6) {
  std::vector<std::string> ids;
  for (int i = 0; i < 30; ++i) ids.push_back("cmd" + std::string(1, char('a' + i % 26)) + std::string(i / 26 + 1, 'x'));
  auto bodies = usage_bodies({"0.1.0", "linux", "s"}, Language::Ru, true, ids, "T");
  ASSERT_EQ(bodies.size(), 2u);
  auto first = parse_json(bodies[0]);
  auto second = parse_json(bodies[1]);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_EQ(first->as_array().size(), 25u);
  ASSERT_EQ(second->as_array().size(), 6u);
  EXPECT_EQ(first->as_array()[0].find("eventName")->as_string(), "app_started");
  const Json& used = first->as_array()[1];
  EXPECT_EQ(used.find("eventName")->as_string(), "command_used");
  EXPECT_EQ(used.find("props")->find("id")->as_string(), ids[0]);
  EXPECT_EQ(used.find("systemProps")->find("locale")->as_string(), "ru");
  for (const auto* b : {&*first, &*second})
    for (const auto& e : b->as_array()) EXPECT_EQ(e.find("timestamp")->as_string(), "T");
  EXPECT_TRUE(usage_bodies({"0.1.0", "linux", "s"}, Language::En, false, {}, "T").empty());
}

TEST(UsageBodies, OsNamesAsTheServiceWritesThem) {
  EXPECT_EQ(service_os_name("linux"), "Linux");
  EXPECT_EQ(service_os_name("macos"), "macOS");
  EXPECT_EQ(service_os_name("windows"), "Windows");
  EXPECT_EQ(service_os_name("freebsd"), "freebsd");
}

TEST(SemVer, Precedence) {
  const char* ordered[] = {
      "0.1.0-alpha", "0.1.0-alpha.1", "0.1.0-alpha.beta", "0.1.0-beta.2", "0.1.0-beta.11", "0.1.0-rc.1", "0.1.0",
      "0.1.1",       "0.2.0",         "v0.10.0",          "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i];
    EXPECT_TRUE(compare_semver(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
  }
  EXPECT_TRUE(compare_semver(*parse_semver("1.0.0+build.1"), *parse_semver("1.0.0")) == 0);
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "a.b.c", "", "1.0.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

}  // namespace
}  // namespace qv::diag
