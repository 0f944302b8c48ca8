// This machine's address on a LAN-like network: the test runs itself again
// inside scripts/netns-lan, where the route out leaves from 10.251.0.1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "qv/serve/identity.h"
#include "serve_support.h"

using namespace qv;
using namespace qv::serve;

TEST(LanAddress, InsideTheNamespaceItIsTheNamespacesAddress) {
  if (!std::getenv("QV_IN_NETNS_LAN")) GTEST_SKIP() << "runs inside scripts/netns-lan";
  EXPECT_EQ(find_lan_address(), "10.251.0.1");
  auto id = make_identity(find_lan_address());
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(certificate_names("10.251.0.1").back(), "10.251.0.1");

  // The listener on every interface, reached at the address it reports.
  rt::Runtime runtime;
  runtime.start();
  auto sharing = std::make_unique<Sharing>(runtime, std::make_shared<servetest::ScriptedAnswerer>(),
                                           std::make_shared<servetest::MemoryDoorFiles>());
  auto state = qvtest::run_on(runtime, sharing->start(0));
  ASSERT_TRUE(state.ok());
  ASSERT_TRUE(state->reachable_at);
  EXPECT_EQ(state->reachable_at->rfind("10.251.0.1:", 0), 0u) << *state->reachable_at;
  std::string out;
  qvtest::run("curl -sk --max-time 30 https://" + *state->reachable_at + "/hello", &out);
  EXPECT_EQ(out, R"({"refused":"unknown"})");
  qvtest::run_on(runtime, sharing->stop());
}

TEST(LanAddress, FoundThroughTheNamespaceScript) {
  if (std::getenv("QV_IN_NETNS_LAN")) GTEST_SKIP() << "the outer run";
  if (::geteuid() != 0 || !std::filesystem::exists("/usr/sbin/ip")) GTEST_SKIP() << "needs root and iproute2";
  std::string out;
  int rc = qvtest::run(std::string(QV_SOURCE_DIR) + "/scripts/netns-lan " +
                           std::filesystem::read_symlink("/proc/self/exe").string() +
                           " --gtest_filter=LanAddress.InsideTheNamespaceItIsTheNamespacesAddress 2>&1",
                       &out);
  if (rc == 77) GTEST_SKIP() << "no network namespaces here: " << out;
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

TEST(LanAddress, WithoutANetworkNamesOnlyLoopback) {
  EXPECT_EQ(certificate_names("127.0.0.1"), (std::vector<std::string>{"localhost", "127.0.0.1", "::1"}));
  EXPECT_EQ(certificate_names("::1").size(), 3u);
  EXPECT_EQ(address_with_port("fe80::1", 8443), "[fe80::1]:8443");
  EXPECT_EQ(address_with_port("10.0.0.2", 1), "10.0.0.2:1");
}
