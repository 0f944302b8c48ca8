// A throw-away RabbitMQ node for this test program, started by
// scripts/rabbit-test-server in a private temporary folder when a test first
// asks for it and stopped when the program ends, and a small publisher that
// fills its queues. Tests skip when the server is not installed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/testing/script_server.h"

namespace qv::rabbittest {

inline constexpr const char* kMissing = "rabbitmq-server is missing (scripts/setup installs it)";

// The facts are RQ_PORT, RQ_PASSWORD, RQ_CA_FILE, ...
struct Node : qvtest::ScriptServer {
  std::uint16_t port() const { return static_cast<std::uint16_t>(std::stoi(fact("RQ_PORT"))); }
  std::uint16_t tls_port() const { return static_cast<std::uint16_t>(std::stoi(fact("RQ_TLS_PORT"))); }
  // The node closes every client connection.
  bool close_connections() const;
  // Raises or clears the node's memory alarm, which blocks every publisher;
  // true once the node lists it so.
  bool memory_alarm(bool on) const;
  // Stops and resumes the node's VM (SIGSTOP, SIGCONT): a server that is
  // there and answers nothing.
  bool pause() const;
  bool resume() const;
};

// The program's node, started at the first call; none when it cannot be.
Node* node();

class NodeEnv : public ::testing::Environment {
 public:
  void TearDown() override;
};

// One message to publish.
struct Outgoing {
  std::string body;
  std::string routing_key;  // empty: the queue's name
  std::string exchange;     // empty: the default exchange
  std::optional<std::uint64_t> timestamp;
  bool with_headers = false;  // a fixed table of one entry of every field type
};

// A publisher on the node's "/" as the full user.
class Publisher {
 public:
  explicit Publisher(const Node& node);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Declares a fresh, empty classic queue (deleting one of the name first);
  // an auto-delete one goes once it has had a consumer and has none left.
  void fresh_queue(const std::string& queue, bool durable = false, bool auto_delete = false);
  // Declares a fresh, empty quorum queue that drops a message once it has
  // been delivered more than `delivery_limit` times.
  void fresh_quorum_queue(const std::string& queue, std::int64_t delivery_limit);
  void bind_fanout(const std::string& queue);  // amq.fanout -> queue
  void publish(const std::string& queue, const Outgoing& m);
  // The number of messages ready in the queue.
  std::uint32_t depth(const std::string& queue);

 private:
  void* conn_ = nullptr;
};

// The header entries `with_headers` sends, as the back end writes them, by name.
std::vector<std::pair<std::string, std::string>> expected_headers();

}  // namespace qv::rabbittest
