// The diagnostics commands and the usage sender as the program wires them:
// started with temporary XDG folders and the test build's variables pointing
// the usage service at a peer on loopback.
#include <chrono>
#include <ctime>
#include <fstream>

#include "program_support.h"
#include "qv/testing/http_peer.h"

using namespace qv;
using namespace qv::lifecycle::testing;
using namespace std::chrono_literals;
using qv::testing::HttpPeer;
using qv::testing::PeerAnswer;
using qv::testing::PeerRequest;

namespace {

std::string todays_log_name() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "quorvantel.%Y-%m-%d.log", &tm);
  return buf;
}

}  // namespace

TEST(DiagProgram, TheLogTheLibrariesAndAnUpdateAddressThisBuildLacks) {
  Home home;
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  const std::string name = todays_log_name();
  auto status = home.call("log_status");
  ASSERT_EQ(status.first, 0) << status.second;
  EXPECT_TRUE(contains(status.second, R"({"file":")" + name + R"(","degraded":null})")) << status.second;
  fs::remove(home.dir.path / "state" / "quorvantel" / "logs" / name);
  status = home.call("log_status");
  EXPECT_TRUE(contains(status.second, R"("degraded":"writesFailing")")) << status.second;

  auto libraries = home.call("foreign_drivers");
  EXPECT_TRUE(contains(libraries.second, R"([{"library":"oracleInstantClient","found":null}])")) << libraries.second;

  auto check = home.call("check_for_updates");
  EXPECT_EQ(check.first, 1);
  EXPECT_TRUE(contains(check.second, "this build carries no address to check for updates at")) << check.second;
  auto quiet = home.call("quiet_update_check");
  EXPECT_EQ(quiet.first, 0);
  EXPECT_TRUE(contains(quiet.second, "null")) << quiet.second;
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}

TEST(DiagProgram, WithAKeyAndConsentAppStartedReachesTheUsageService) {
  HttpPeer peer([](const PeerRequest&) { return PeerAnswer{}; });
  Home home;
  fs::create_directories(home.dir.path / "config" / "quorvantel");
  {
    std::ofstream f(home.dir.path / "config" / "quorvantel" / "settings.json");
    f << R"({"usageCounts":true,"crashReports":false})";
  }
  home.extra["QUORVANTEL_TEST_USAGE_KEY"] = "A-EU-1234567890";
  home.extra["QUORVANTEL_TEST_USAGE_URL"] = "http://127.0.0.1:" + std::to_string(peer.port()) + "/api/v0/events";
  Proc p({QV_PROGRAM, "--headless"}, home.env());
  ASSERT_FALSE(p.line().empty()) << p.stderr_text();
  ASSERT_TRUE(eventually([&] { return !peer.requests().empty(); })) << p.stderr_text();
  auto r = peer.requests().front();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/v0/events");
  EXPECT_EQ(r.header("App-Key"), std::optional<std::string>("A-EU-1234567890"));
  EXPECT_EQ(r.body.rfind(R"([{"eventName":"app_started","props":{},"sessionId":")", 0), 0u) << r.body;
  EXPECT_TRUE(contains(r.body, R"("osName":"Linux")")) << r.body;
  EXPECT_TRUE(contains(r.body, R"("sdkVersion":"quorvantel@0.1.0"})")) << r.body;
  home.call("frame_action", R"({"action":"close"})");
  EXPECT_EQ(p.wait(), 0) << p.stderr_text();
}
