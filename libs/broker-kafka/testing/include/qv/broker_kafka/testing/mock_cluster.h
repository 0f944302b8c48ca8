// A Kafka cluster inside this process (the client library's own mock
// brokers on loopback) for the tests, the mock-cluster tool and the bench:
// topics made on demand and records produced with any codec.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qv/core/broker.h"

namespace qv::broker_kafka::testing {

struct MockRecord {
  std::int32_t partition = 0;
  std::optional<std::string> key;
  std::optional<std::string> value;  // none: a tombstone
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::int64_t> timestamp_ms;
};

class MockCluster {
 public:
  explicit MockCluster(int brokers = 1);
  ~MockCluster();
  MockCluster(const MockCluster&) = delete;
  MockCluster& operator=(const MockCluster&) = delete;

  // "host:port,..." as the client takes it, and the same as endpoints.
  std::string bootstraps() const;
  std::vector<Endpoint> endpoints() const;

  // Empty on success, else the client's words.
  std::string create_topic(const std::string& name, int partitions);
  // Produces the records in order with the codec ("none", "gzip", "snappy",
  // "lz4", "zstd") and waits until every one is stored.
  std::string produce(const std::string& topic, const std::vector<MockRecord>& records,
                      const std::string& codec = "none");
  // While on, every fetch request is answered with an error the client
  // retries, so a reading loop receives nothing.
  void fail_fetches(bool on);
  // The topic as a client finds it once it was deleted: unknown to
  // metadata, and every fetch of it answered "unknown topic or partition".
  void forget_topic(const std::string& name);
  // Takes every broker down (connections closed, new ones refused) or up.
  void set_down(bool down);
  // The same for the broker with this id (1 to the number of brokers).
  void set_broker_down(int id, bool down);
  // Makes the broker with this id the partition's leader.
  std::string set_leader(const std::string& topic, int partition, int id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::broker_kafka::testing
