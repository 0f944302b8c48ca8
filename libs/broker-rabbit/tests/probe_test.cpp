// qv-broker against the test program's RabbitMQ node: the probe reaches the
// back end through the driver table, as the broker commands do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "rabbit_node.h"

namespace qv::rabbittest {
namespace {

const std::string kProbe = std::string(QV_BIN_DIR) + "/qv-broker";

struct Ran {
  int status = -1;
  std::vector<std::string> lines;
};

class RabbitProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kProbe)) GTEST_SKIP() << "qv-broker is not built";
    node_ = node();
    if (!node_) GTEST_SKIP() << kMissing;
    publisher_ = std::make_unique<Publisher>(*node_);
    queue_ = std::string("probe-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    publisher_->fresh_queue(queue_);
    // The password reaches the probe in its environment, never its arguments.
    ::setenv("QV_BROKER_PASSWORD", node_->fact("RQ_PASSWORD").c_str(), 1);
  }

  Ran probe(const std::string& action) {
    const std::string cmd = kProbe + " rabbit 127.0.0.1:" + node_->fact("RQ_PORT") + " --user " +
                            node_->fact("RQ_USER") + " " + action + " 2>&1";
    Ran r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
  }

  void fill(int n) {
    for (int i = 1; i <= n; ++i) publisher_->publish(queue_, Outgoing{.body = "m" + std::to_string(i)});
    ASSERT_EQ(publisher_->depth(queue_), static_cast<std::uint32_t>(n));
  }

  Node* node_ = nullptr;
  std::unique_ptr<Publisher> publisher_;
  std::string queue_;
};

TEST_F(RabbitProbeTest, CapabilitiesListReadAlone) {
  const Ran r = probe("capabilities");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0], R"({"duties":["read"],"slowConsumerDrops":false})");
}

TEST_F(RabbitProbeTest, GetTakesOneAndPeekPutsBack) {
  fill(3);
  const Ran taken = probe("get " + queue_);
  ASSERT_EQ(taken.status, 0);
  ASSERT_EQ(taken.lines.size(), 1u);
  EXPECT_EQ(publisher_->depth(queue_), 2u);

  const Ran peeked = probe("get " + queue_ + " --peek 3");
  ASSERT_EQ(peeked.status, 0);
  EXPECT_EQ(peeked.lines.size(), 2u);
  EXPECT_EQ(publisher_->depth(queue_), 2u);
}

TEST_F(RabbitProbeTest, RefusalsArriveInWords) {
  struct Case {
    std::string action;
    std::string words;
  };
  const Case cases[] = {
      {"get no-such-queue", "this virtual host has no queue of that name"},
      {"tail " + queue_, "a queue is consumed rather than tailed"},
      {"children", "AMQP has no way to list what a server holds"},
  };
  for (const auto& c : cases) {
    const Ran r = probe(c.action);
    EXPECT_EQ(r.status, 1) << c.action;
    ASSERT_EQ(r.lines.size(), 1u) << c.action;
    EXPECT_NE(r.lines[0].find(c.words), std::string::npos) << r.lines[0];
  }
}

}  // namespace
}  // namespace qv::rabbittest
