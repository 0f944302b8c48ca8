// qv-broker against a mock Kafka cluster in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "qv/core/json.h"
#include "qv/testing/test_support.h"

#include "probe_run.h"

namespace {

// A qv-kafka-mock process, fed its records on standard input; ready once it
// has said so on its output.
class MockProcess {
 public:
  MockProcess(const std::vector<std::string>& topics, const std::vector<std::string>& lines) {
    dir_ = qvtest::temp_dir("kafka-probe");
    log_ = (dir_ / "mock.out").string();
    std::vector<std::string> argv = {kBin + "/qv-kafka-mock"};
    argv.insert(argv.end(), topics.begin(), topics.end());
    child_ = qvtest::Child(argv, {}, true, log_);
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    for (std::size_t at = 0; at < input.size();) {
      auto n = ::write(child_.stdin_fd, input.data() + at, input.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    child_.close_stdin();
    // The mock writes its bootstrap list, then "ready" once all is produced.
    for (int i = 0; i < 6000 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  bool ready() {
    std::ifstream in(log_);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    if (second != "ready") return false;
    bootstraps = first;
    return true;
  }

  std::string bootstraps;

 private:
  std::filesystem::path dir_;
  std::string log_;
  qvtest::Child child_;
};

TEST(BrokerProbe, KafkaTreeAndTail) {
  std::vector<std::string> lines;
  for (std::string codec : {"none", "gzip", "snappy", "lz4", "zstd"}) {
    lines.push_back(R"({"topic":"codecs","value":null,"codec":")" + codec + "\"}");
    lines.push_back(R"({"topic":"codecs","value":"","codec":")" + codec + "\"}");
    lines.push_back(R"({"topic":"codecs","key":"k","value":")" + codec + R"(","headers":[["h","v"]],"codec":")" +
                    codec + "\"}");
  }
  lines.push_back(R"({"topic":"b","value":"x","repeat":6})");
  MockProcess mock({"b", "a", "B", "codecs", "p:11"}, lines);
  ASSERT_TRUE(mock.ready());
  const std::string kafka = "kafka " + mock.bootstraps + " ";

  auto root = probe(kafka + "children");
  ASSERT_EQ(root.status, 0);
  std::vector<std::string> names;
  const auto root_nodes = json_of(root.lines.at(0));
  for (const auto& n : root_nodes.as_array()) names.push_back(n.find("name")->as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b", "codecs", "p"}));

  auto parts = probe(kafka + "children p");
  ASSERT_EQ(parts.status, 0);
  std::vector<std::string> numbers;
  const auto partition_nodes = json_of(parts.lines.at(0));
  for (const auto& n : partition_nodes.as_array()) numbers.push_back(n.find("name")->as_string());
  EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));

  auto tail = probe(kafka + "tail codecs --from earliest --count 15 --wait 30");
  ASSERT_EQ(tail.status, 0);
  ASSERT_EQ(tail.lines.size(), 16u);
  const char* codecs[] = {"none", "gzip", "snappy", "lz4", "zstd"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(json_of(tail.lines[i * 3]).find("body")->is_null());
    EXPECT_EQ(json_of(tail.lines[i * 3 + 1]).find("body")->as_string(), "");
    EXPECT_EQ(json_of(tail.lines[i * 3 + 2]).find("body")->as_string(), codecs[i]);
  }
  EXPECT_TRUE(json_of(tail.lines.back()).find("lag")->is_string());

  EXPECT_EQ(failure_message(probe(kafka + "tail b 0 --from offset:7")),
            "that partition holds offsets 0 to 6 and the one asked for is outside them");
}

TEST(BrokerProbe, KafkaLagIsWhatThePartitionsHaveNotHandedOn) {
  std::vector<std::string> lines = {R"({"topic":"lagged","partition":0,"value":"x","repeat":5})",
                                    R"({"topic":"lagged","partition":2,"value":"y","repeat":12})",
                                    R"({"holdFetches":true})"};
  MockProcess mock({"lagged:3"}, lines);
  ASSERT_TRUE(mock.ready());
  auto tail = probe("kafka " + mock.bootstraps + " tail lagged --from earliest --count 0 --wait 0");
  ASSERT_EQ(tail.status, 0);
  ASSERT_EQ(tail.lines.size(), 1u);
  EXPECT_EQ(json_of(tail.lines[0]).find("lag")->as_string(), "17");
}

TEST(BrokerProbe, KafkaRefusalsInWords) {
  EXPECT_EQ(failure_message(probe("kafka 127.0.0.1:1 --user bob children")),
            "this build reads a Kafka listener that authenticates nobody, and this connection names a user");
  std::uint16_t port = 0;
  const int fd = qvtest::listen_loopback(port, 16);
  EXPECT_EQ(failure_message(probe("kafka 127.0.0.1:" + std::to_string(port) + " --timeout 1 children")),
            "the broker did not answer within the time allowed for connecting");
  ::close(fd);
}

}  // namespace
