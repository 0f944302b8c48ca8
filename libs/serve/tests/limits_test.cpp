// The listener's time and connection limits in real time. Each case is a
// test of its own, so ctest runs them side by side; each waits for the event
// (the connection closing, the answer arriving), never for a fixed time.
#include <gtest/gtest.h>

#include "serve_support.h"

using namespace servetest;

namespace {

double closed_after(const std::vector<std::string>& lines) {
  for (const auto& l : lines)
    if (l.rfind("closed after ", 0) == 0) return std::stod(l.substr(13));
  return -1;
}

}  // namespace

TEST(Limits, ASilentTcpClientIsClosedAfterTheHandshakeLimit) {
  Served s;
  s.start();
  auto lines = python("silent-tcp 127.0.0.1 " + std::to_string(s.port));
  EXPECT_GE(closed_after(lines), 9.0) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(s.sharing->routes().doorway->doorway.list_paired_devices().size(), 0u);
}

TEST(Limits, AClientSilentAfterTheHandshakeIsClosedAfterTheHeadLimit) {
  Served s;
  s.start();
  auto lines = python("silent-tls 127.0.0.1 " + std::to_string(s.port));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "handshake done");
  EXPECT_GE(closed_after(lines), 9.0);
}

TEST(Limits, AKeptAliveConnectionThatIdlesIsClosedAfterTheHeadLimit) {
  Served s;
  s.start();
  auto lines = python("idle-after-answer 127.0.0.1 " + std::to_string(s.port));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "first: HTTP/1.1 401 Unauthorized");
  EXPECT_GE(closed_after(lines), 9.0);
}

TEST(Limits, ATrickledBodyGets408) {
  Served s;
  s.start();
  s.offer();
  auto lines = python("trickle 127.0.0.1 " + std::to_string(s.port));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(lines[1], R"({"refused":"too_slow"})");
  EXPECT_TRUE(s.sharing->routes().doorway->doorway.offer().has_value()) << "no attempt was spent";
  EXPECT_TRUE(s.sharing->routes().doorway->doorway.wrong_codes().empty());
}

// Eight addresses of the loopback network, eight devices' connections each:
// every slot is taken by a device, so a newcomer is closed before TLS.
TEST(Limits, The65thConnectionIsClosedBeforeAnyTlsByte) {
  rt::FakeClock limits_clock;  // no limit passes while the connections are held
  ListenerLimits limits;
  limits.clock = &limits_clock;
  Served s(nullptr, limits);
  s.start();
  auto [id, token] = s.pair();
  std::string spec;
  for (int a = 2; a < 10; ++a) spec += (spec.empty() ? "" : ",") + std::string("127.0.0.") + std::to_string(a) + ":8";
  auto lines =
      python("many 127.0.0.1 " + std::to_string(s.port) + " " + spec + " " + token + " 127.0.0.10 0 127.0.0.10");
  ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "held 64 refused 0");
  EXPECT_EQ(lines[1], "extra 127.0.0.10: refused");
  EXPECT_EQ(lines[2], "closed by the server: 0");
  EXPECT_EQ(lines[3], "after one ended: HTTP/1.1 401 Unauthorized");
}

TEST(Limits, AnHttp2BodyThatNeverComesGets408) {
  Served s;
  s.start();
  auto lines = python("h2-post 127.0.0.1 " + std::to_string(s.port) + " /pair -1");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "status 408");
  EXPECT_EQ(lines[1], R"({"refused":"too_slow"})");
}

// Strangers hold every slot, one connection from each of 64 addresses, and
// go on opening connections from fresh ones, each taking the slot of
// another. A device pairing from an address of its own is crowded out by
// neither kind: its connection has got further than bare TCP, and once its
// pairing's head has come while the code is on offer, over HTTP/1.1 or
// HTTP/2, its slot is no stranger's to take, handshake or not.
TEST(Limits, APairingGetsThroughStrangersChurningFromManyAddresses) {
  struct Case {
    const char* strangers;  // bare TCP, or through their handshakes
    const char* device;     // how far the device has got when the churn starts
    const char* answered;   // what showed it had got that far
    const char* paired;
  };
  for (const Case c : {Case{"tcp", "greet", "HTTP/1.1 401 Unauthorized", "HTTP/1.1 200 OK"},
                       Case{"tls", "head", "HTTP/1.1 100 Continue", "HTTP/1.1 200 OK"},
                       Case{"tls", "h2head", "ping answered", "HTTP/2 200"}}) {
    rt::FakeClock limits_clock;  // no limit passes while the connections are held
    ListenerLimits limits;
    limits.clock = &limits_clock;
    Served s(nullptr, limits);
    s.start();
    const std::string code = s.offer();
    auto lines = python("pair-churn 127.0.0.1 " + std::to_string(s.port) + " " + code + " 127.0.0.2 127.0 " +
                        c.strangers + " " + c.device);
    const std::vector<std::string> want = {"strangers hold 64", std::string("device: ") + c.answered,
                                           std::string("paired: ") + c.paired + " with a token",
                                           "strangers' connections closed: 65"};
    EXPECT_EQ(lines, want) << c.strangers << "/" << c.device;
    EXPECT_EQ(s.sharing->routes().doorway->doorway.list_paired_devices().size(), 1u) << c.strangers << "/" << c.device;
  }
}
