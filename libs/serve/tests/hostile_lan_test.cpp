// The sharing server on a LAN with strangers on it. Each test runs itself
// again inside scripts/netns-lan: the listener in the host's namespace on
// every interface, the owner's device at 10.251.0.2 in the other namespace,
// and strangers beside it with as many addresses of 10.252.0.0/16 as they
// like. Every limit of the listener runs on a clock the test moves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "serve_support.h"

using namespace servetest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDevice = "10.251.0.2";

bool inside_the_lan() { return std::getenv("QV_IN_NETNS_LAN") != nullptr; }

// Runs the current test in the namespace; the outer run reports its outcome.
// Answers false on the outside (the test body is done there).
#define QV_RUN_IN_THE_LAN()                                                                                            \
  do {                                                                                                                 \
    if (inside_the_lan()) break;                                                                                       \
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/ip")) GTEST_SKIP() << "needs root and iproute2";                    \
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();                                        \
    std::string out;                                                                                                   \
    int rc =                                                                                                           \
        qvtest::run(std::string(QV_SOURCE_DIR) + "/scripts/netns-lan " + fs::read_symlink("/proc/self/exe").string() + \
                        " --gtest_filter=" + info->test_suite_name() + "." + info->name() + " 2>&1",                   \
                    &out);                                                                                             \
    if (rc == 77) GTEST_SKIP() << "no network namespaces here: " << out;                                               \
    EXPECT_EQ(rc, 0) << out;                                                                                           \
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;                                              \
    return;                                                                                                            \
  } while (false)

std::string peer() { return std::getenv("QV_NETNS_PEER"); }

// The strangers' addresses: all of 10.252.0.0/16 is the other namespace's
// own, and the host reaches it through that namespace.
void let_strangers_in() {
  static bool done = false;
  if (done) return;
  std::string out;
  ASSERT_EQ(qvtest::run("ip -n " + peer() + " route add local 10.252.0.0/16 dev lo 2>&1", &out), 0) << out;
  ASSERT_EQ(qvtest::run("ip route add 10.252.0.0/16 via 10.251.0.2 2>&1", &out), 0) << out;
  done = true;
}

// A Python client run on the other machines of the LAN.
std::string from_the_lan(const std::string& args) {
  return "ip netns exec " + peer() + " /usr/bin/python3 " + QV_SERVE_PY + " " + args + " 2>&1";
}
std::vector<std::string> lan_python(const std::string& args) {
  std::string out;
  qvtest::run(from_the_lan(args), &out);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// curl from the other namespace, from one of its addresses.
Reply lan_curl(const std::string& from, std::uint16_t port, const std::string& path, const std::string& extra) {
  std::string out;
  qvtest::run("ip netns exec " + peer() + " curl -sk -i --http1.1 --max-time 60 --interface " + from + " " + extra +
                  " " + quote("https://10.251.0.1:" + std::to_string(port) + path),
              &out);
  Reply r;
  auto end = out.find("\r\n\r\n");
  if (out.rfind("HTTP/", 0) == 0) r.status = std::stoi(out.substr(out.find(' ') + 1, 3));
  if (end != std::string::npos) r.body = out.substr(end + 4);
  return r;
}

// A Sharing on every interface of the host, whose limits run on a clock
// the test moves, started, with strangers let onto the LAN.
struct OnTheLan {
  explicit OnTheLan(rt::Clock* clock = nullptr, DoorwayRandom random = system_doorway_random(),
                    std::optional<std::chrono::milliseconds> stall = std::nullopt)
      : limits(on(limits_clock, stall)), s(clock, limits, std::move(random), "0.0.0.0") {
    let_strangers_in();
    s.start();
  }
  static ListenerLimits on(rt::FakeClock& clock, std::optional<std::chrono::milliseconds> stall) {
    ListenerLimits l;
    l.clock = &clock;
    if (stall) l.stall = *stall;
    return l;
  }
  rt::FakeClock limits_clock;
  ListenerLimits limits;
  Served s;
};

// Pairs the owner's device from its own address; answers its token.
std::string pair_the_device(Served& s) {
  std::string code = s.offer();
  Reply r = lan_curl(kDevice, s.port, "/pair", json_post(R"({"code":")" + code + R"(","name":"owner's laptop"})"));
  EXPECT_EQ(r.status, 200) << r.body;
  auto j = parse_json(r.body);
  if (!j || !j->find("token")) return "";
  return j->find("token")->as_string();
}

// Until the listener's clock has exactly n sleepers: every limit it armed
// for what came before has been disarmed or is the one waited for.
void settle(rt::FakeClock& clock, std::size_t n) {
  auto until = std::chrono::steady_clock::now() + 60s;
  while (clock.sleepers() != n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(clock.sleepers(), n);
}

}  // namespace

// One stranger opens 64 connections from one address: it never holds more
// than the address's share, each newcomer past it taking the slot of the
// address's own oldest, and the owner's device still reaches the machine.
TEST(HostileLan, TheOwnersDeviceIsServedWhileOneAddressHoldsItsShare) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  ASSERT_EQ(token.size(), 64u);
  const std::size_t ended = 64 - kPeerSlots + 1;
  auto lines = lan_python("many 10.251.0.1 " + std::to_string(s.port) + " 10.252.0.7:64 - 10.252.0.7," + kDevice + "/" +
                          token + " " + std::to_string(ended));
  ASSERT_EQ(lines.size(), 4u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "held 64 refused 0");
  EXPECT_EQ(lines[1], "extra 10.252.0.7: HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(lines[2], std::string("extra ") + kDevice + ": HTTP/1.1 200 OK");
  EXPECT_EQ(lines[3], "closed by the server: " + std::to_string(ended))
      << "the address's own oldest connections gave up their slots";
}

// A stranger behind the same address as the owner's device (a NAT) holds
// every connection that address may: the device's next connection takes the
// slot of one of the stranger's, and is answered.
TEST(HostileLan, AStrangerBehindTheDevicesAddressDoesNotKeepItOut) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  ASSERT_EQ(token.size(), 64u);
  auto lines = lan_python("many 10.251.0.1 " + std::to_string(s.port) + " " + kDevice + ":" +
                          std::to_string(kPeerSlots) + " tcp " + kDevice + "/" + token + " 1");
  ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "held " + std::to_string(kPeerSlots) + " refused 0");
  EXPECT_EQ(lines[1], std::string("extra ") + kDevice + ": HTTP/1.1 200 OK");
  EXPECT_EQ(lines[2], "closed by the server: 1") << "one of the stranger's connections gave up its slot";
}

// Strangers with eight addresses take all 64 slots with connections no token
// opens: a newcomer from an address that holds fewer takes the slot of one of
// them, so the owner's device is still served.
TEST(HostileLan, StrangersWhoTakeEverySlotCrowdOutOnlyEachOther) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  std::string spec;
  for (int a = 1; a <= 8; ++a) spec += (spec.empty() ? "" : ",") + std::string("10.252.0.") + std::to_string(a) + ":8";
  auto lines =
      lan_python("many 10.251.0.1 " + std::to_string(s.port) + " " + spec + " tcp " + kDevice + "/" + token + " 1");
  ASSERT_EQ(lines.size(), 3u) << (lines.empty() ? "" : lines[0]);
  EXPECT_EQ(lines[0], "held 64 refused 0");
  EXPECT_EQ(lines[1], std::string("extra ") + kDevice + ": HTTP/1.1 200 OK");
  EXPECT_EQ(lines[2], "closed by the server: 1") << "one stranger's connection gave up its slot, no more";
}

// The owner's device opens a connection for each request it has in flight.
// Strangers holding every other slot, one from each of many addresses, and
// churning through new ones, neither keep such a connection out nor take
// its slot before its request has come.
TEST(HostileLan, StrangersChurningFromManyAddressesLeaveTheDevicesNewConnections) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  ASSERT_EQ(token.size(), 64u);
  // A listener of the test's own: no connection of the pairing lingers in it.
  auto identity = make_identity("10.251.0.1");
  ASSERT_TRUE(identity.ok());
  auto churn = [&](const std::string& device, const std::string& token) {
    auto listener = start_listener(s.runtime, *identity, s.sharing->routes(), 0, lan.limits, "0.0.0.0");
    EXPECT_TRUE(listener.ok());
    if (!listener.ok()) return std::vector<std::string>{};
    auto lines =
        lan_python("churn 10.251.0.1 " + std::to_string((*listener)->port()) + " " + device + " " + token + " 10.252");
    qvtest::run_on(s.runtime, (*listener)->stop());
    return lines;
  };
  EXPECT_EQ(churn(kDevice, token),
            (std::vector<std::string>{"greeted HTTP/1.1 200 OK", "the device's new connection: HTTP/1.1 200 OK",
                                      "strangers' connections closed: 64"}));
  // A device that has just paired, from an address no token came from before.
  EXPECT_EQ(churn("10.252.9.9", "pair:" + s.offer()),
            (std::vector<std::string>{"paired HTTP/1.1 200 OK", "the device's new connection: HTTP/1.1 200 OK",
                                      "strangers' connections closed: 64"}));
}

// The owner forgets one device; another, which greeted before, keeps its
// standing: strangers churning from many addresses while every slot is
// taken still leave its next connection, and its kept one, alone.
TEST(HostileLan, ForgettingOneDeviceLeavesAnothersStanding) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  ASSERT_EQ(token.size(), 64u);
  const std::string code = s.offer();
  Reply paired =
      lan_curl("10.252.1.1", s.port, "/pair", json_post(R"({"code":")" + code + R"(","name":"the lost phone"})"));
  ASSERT_EQ(paired.status, 200) << paired.body;
  auto lost = parse_json(paired.body);
  ASSERT_TRUE(lost.ok() && lost->find("id"));
  auto identity = make_identity("10.251.0.1");
  ASSERT_TRUE(identity.ok());
  auto listener = start_listener(s.runtime, *identity, s.sharing->routes(), 0, lan.limits, "0.0.0.0");
  ASSERT_TRUE(listener.ok());
  auto dir = qvtest::temp_dir("serve-forget-other");
  FILE* client = popen(from_the_lan("churn 10.251.0.1 " + std::to_string((*listener)->port()) + " " + kDevice + " " +
                                    token + " 10.252 " + (dir / "forgotten").string())
                           .c_str(),
                       "r");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(read_line(client), "greeted HTTP/1.1 200 OK");
  qvtest::run_on(s.runtime, s.sharing->forget(DeviceId{lost->find("id")->as_string()}));
  qvtest::write_file(dir / "forgotten", "");
  EXPECT_EQ(read_line(client), "the device's new connection: HTTP/1.1 200 OK");
  EXPECT_EQ(read_line(client), "strangers' connections closed: 64");
  pclose(client);
  qvtest::run_on(s.runtime, (*listener)->stop());
  fs::remove_all(dir);
}

// A device the owner forgets keeps no standing on the connections its token
// opened before: they are a stranger's at once, so while they hold every
// slot the owner's device still takes the slot of one of them.
TEST(HostileLan, AForgottenDevicesOpenConnectionsAreAStrangers) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  const std::string code = s.offer();
  Reply paired =
      lan_curl("10.252.1.1", s.port, "/pair", json_post(R"({"code":")" + code + R"(","name":"the lost phone"})"));
  ASSERT_EQ(paired.status, 200) << paired.body;
  auto lost = parse_json(paired.body);
  ASSERT_TRUE(lost.ok() && lost->find("id") && lost->find("token"));
  const std::string lost_id = lost->find("id")->as_string(), lost_token = lost->find("token")->as_string();
  std::string spec;
  for (int a = 1; a <= 4; ++a)
    spec += (spec.empty() ? "" : ",") + std::string("10.252.1.") + std::to_string(a) + ":" + std::to_string(kPeerSlots);
  auto dir = qvtest::temp_dir("serve-forgotten");
  FILE* client = popen(from_the_lan("many 10.251.0.1 " + std::to_string(s.port) + " " + spec + " " + lost_token + " " +
                                    kDevice + "/" + token + " 1 - " + (dir / "forgotten").string())
                           .c_str(),
                       "r");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(read_line(client), "held 64 refused 0") << "every slot greeted with the lost phone's token";
  qvtest::run_on(s.runtime, s.sharing->forget(DeviceId{lost_id}));
  qvtest::write_file(dir / "forgotten", "");
  EXPECT_EQ(read_line(client), std::string("extra ") + kDevice + ": HTTP/1.1 200 OK");
  EXPECT_EQ(read_line(client), "closed by the server: 1");
  pclose(client);
  fs::remove_all(dir);
}

// The same over HTTP/2: once its device is forgotten, a connection it
// opened is held to a stranger's idle limit, which the streams it goes on
// opening do not put off.
TEST(HostileLan, AForgottenDevicesHttp2ConnectionIsEndedAtAStrangersIdleLimit) {
  QV_RUN_IN_THE_LAN();
  // The stream's send limit set past the idle limit: the stream is still
  // open when the idle limit comes, and only that limit ends the connection
  // (two limits falling due in one move of the clock end it in either order).
  OnTheLan lan(nullptr, system_doorway_random(), 2 * ListenerLimits{}.http2_idle);
  auto& s = lan.s;
  const std::string code = s.offer();
  Reply paired = lan_curl(kDevice, s.port, "/pair", json_post(R"({"code":")" + code + R"(","name":"the lost phone"})"));
  ASSERT_EQ(paired.status, 200) << paired.body;
  auto lost = parse_json(paired.body);
  ASSERT_TRUE(lost.ok() && lost->find("id") && lost->find("token"));
  auto dir = qvtest::temp_dir("serve-h2-forgotten");
  FILE* client = popen(from_the_lan("h2-after-forget 10.251.0.1 " + std::to_string(s.port) + " " + kDevice + " " +
                                    lost->find("token")->as_string() + " " + dir.string())
                           .c_str(),
                       "r");
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(read_line(client), "greeted");
  settle(lan.limits_clock, 1);  // the device's idle limit, as its greeting ended
  qvtest::run_on(s.runtime, s.sharing->forget(DeviceId{lost->find("id")->as_string()}));
  qvtest::write_file(dir / "forgotten", "");
  // The stream's send limit, and the idle limit, which a device's open
  // stream would have put off.
  lan.limits_clock.wait_for_sleepers(2, 10s);
  lan.limits_clock.advance(lan.limits.http2_idle);
  EXPECT_EQ(read_line(client), "goaway 0");
  pclose(client);
  fs::remove_all(dir);
}

// An HTTP/2 connection that no token opens keeps no slot past the idle
// limit, however often it asks for the door page; a device's connection is
// idle only when it has no stream.
TEST(HostileLan, AnHttp2ConnectionWithoutATokenIsClosedAtTheIdleLimit) {
  QV_RUN_IN_THE_LAN();
  OnTheLan lan;
  auto& s = lan.s;
  const std::string token = pair_the_device(s);
  const auto half = lan.limits.http2_idle / 2;
  struct Case {
    std::string from, token;
    std::vector<std::string> seen;
  } cases[] = {
      // Half the limit in, a door page; at the limit, the end.
      {"10.252.0.9", "-", {"answered", "goaway 0"}},
      // The device greets half the limit in, and again at the limit; it is
      // ended once it has been idle for the whole limit.
      {kDevice, token, {"answered", "answered again", "goaway 0"}},
  };
  for (const auto& c : cases) {
    auto dir = qvtest::temp_dir("serve-h2-idle");
    FILE* client = popen(from_the_lan("h2-idle-probe 10.251.0.1 " + std::to_string(s.port) + " " + c.from + " " +
                                      c.token + " " + dir.string())
                             .c_str(),
                         "r");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(read_line(client), "connected") << c.from;
    settle(lan.limits_clock, 1);  // the idle limit alone
    lan.limits_clock.advance(half);
    qvtest::write_file(dir / "1", "");
    EXPECT_EQ(read_line(client), c.seen[0]) << c.from;
    settle(lan.limits_clock, 1);
    lan.limits_clock.advance(lan.limits.http2_idle - half);
    if (c.seen.size() == 3) {
      qvtest::write_file(dir / "2", "");
      EXPECT_EQ(read_line(client), c.seen[1]) << "a device is not ended while it asks";
      settle(lan.limits_clock, 1);
      lan.limits_clock.advance(lan.limits.http2_idle);
    }
    EXPECT_EQ(read_line(client), c.seen.back()) << c.from;
    pclose(client);
    fs::remove_all(dir);
  }
}

// Strangers guess from as many addresses as they like: the offer takes
// three wrong codes from all of them together and then ends, the owner's
// window says that wrong codes ended it and from where, and the owner's
// device pairs with the next code.
TEST(HostileLan, StrangersFromManyAddressesSpendTheOffersThreeWrongCodes) {
  QV_RUN_IN_THE_LAN();
  rt::FakeClock clock;
  auto random = system_doorway_random();
  random.code_number = [] { return 424242u; };
  OnTheLan lan(&clock, random);
  auto& s = lan.s;
  s.offer();
  // A hundred addresses, one guess each.
  EXPECT_EQ(lan_python("guess 10.251.0.1 " + std::to_string(s.port) + " 10.252 100 1"),
            (std::vector<std::string>{"nothing_offered 97", "wrong_code 3"}));
  EXPECT_EQ(lan_curl(kDevice, s.port, "/pair", json_post(R"({"code":"424242","name":"x"})")).body,
            R"({"refused":"nothing_offered"})")
      << "the ended code pairs nobody, not even the owner's device";
  auto state = qvtest::run_on(s.runtime, s.sharing->state());
  EXPECT_EQ(state.code, std::nullopt);
  EXPECT_TRUE(state.devices.empty());
  EXPECT_NE(write_json(to_json(state))
                .find(R"("offer_ended":{"why":"tries_spent","at":")" + std::to_string(clock.unix_ms()) +
                      R"("},"wrong_codes":[)"
                      R"({"address":"10.252.1.1","tries":1},)"
                      R"({"address":"10.252.1.2","tries":1},)"
                      R"({"address":"10.252.1.3","tries":1}]})"),
            std::string::npos)
      << write_json(to_json(state));

  // A code that has taken two wrong codes still pairs the owner's device.
  s.offer();
  EXPECT_EQ(lan_python("guess 10.251.0.1 " + std::to_string(s.port) + " 10.252 2 1"),
            (std::vector<std::string>{"wrong_code 2"}));
  Reply paired = lan_curl(kDevice, s.port, "/pair", json_post(R"({"code":"424242","name":"owner's laptop"})"));
  EXPECT_EQ(paired.status, 200) << paired.body;
  state = qvtest::run_on(s.runtime, s.sharing->state());
  ASSERT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.devices[0].name, "owner's laptop");
  ASSERT_TRUE(state.offer_ended);
  EXPECT_EQ(state.offer_ended->why, WhyOfferEnded::paired);
  EXPECT_EQ(state.wrong_codes.size(), 2u);
}

// Strangers open as many HTTP/2 streams as they may, each posting a body
// without a token and never ending it: the program holds next to nothing of
// them, and what it held is given back when they go.
TEST(HostileLan, ResidentMemoryStaysBoundedWhileStreamsWithoutATokenSendBodies) {
  QV_RUN_IN_THE_LAN();
  // No body limit passes: whatever is held stays held. The listener is the
  // test's own, to be asked what its streams hold.
  OnTheLan lan;
  auto& s = lan.s;
  auto identity = make_identity("10.251.0.1");
  ASSERT_TRUE(identity.ok());
  auto listener = start_listener(s.runtime, *identity, s.sharing->routes(), 0, lan.limits, "0.0.0.0");
  ASSERT_TRUE(listener.ok());
  const std::string port = std::to_string((*listener)->port());
  auto dir = qvtest::temp_dir("serve-flood");
  const std::size_t before = resident_bytes();

  // Two addresses, every connection they may hold, 200 questions of 64 KiB
  // each per connection; and a third posting pairing bodies.
  const std::string spec = "10.252.0.1:" + std::to_string(kPeerSlots) + ",10.252.0.2:" + std::to_string(kPeerSlots);
  FILE* questions = popen(
      from_the_lan("flood 10.251.0.1 " + port + " " + spec + " 200 65536 /ask " + (dir / "go").string()).c_str(), "r");
  FILE* pairings = popen(from_the_lan("flood 10.251.0.1 " + port + " 10.252.0.3:" + std::to_string(kPeerSlots) +
                                      " 200 4096 /pair " + (dir / "go").string())
                             .c_str(),
                         "r");
  ASSERT_NE(questions, nullptr);
  ASSERT_NE(pairings, nullptr);
  EXPECT_EQ(read_line(questions), "connections " + std::to_string(2 * kPeerSlots) + " refused 0");
  const std::string sent = read_line(questions);
  EXPECT_EQ(read_line(pairings), "connections " + std::to_string(kPeerSlots) + " refused 0");
  const std::string paired = read_line(pairings);
  const std::size_t during = resident_bytes();
  const std::size_t held = (*listener)->unproven_bytes();

  EXPECT_LE(held, 3 * kPeerSlots * kUnprovenBytesPerConnection);
  std::cout << "resident " << (before >> 20) << " MiB before, " << (during >> 20) << " MiB while held; " << sent
            << "; pairings " << paired << "; held " << held << " bytes\n";
  EXPECT_LT(during, before + (64u << 20)) << "resident " << (during >> 20) << " MiB, from " << (before >> 20)
                                          << " MiB; " << sent << "; pairings " << paired;
  qvtest::write_file(dir / "go", "");
  EXPECT_EQ(read_line(questions), "let go");
  EXPECT_EQ(read_line(pairings), "let go");
  pclose(questions);
  pclose(pairings);
  auto until = std::chrono::steady_clock::now() + 60s;
  while ((*listener)->connections() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ((*listener)->connections(), 0u);
  EXPECT_EQ((*listener)->unproven_bytes(), 0u) << "every byte held for them is given back";
  qvtest::run_on(s.runtime, (*listener)->stop());
  fs::remove_all(dir);
}
