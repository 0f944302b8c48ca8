#include "qv/broker_kafka/testing/mock_cluster.h"

#include <librdkafka/rdkafka.h>
#include <librdkafka/rdkafka_mock.h>

#include <array>
#include <stdexcept>

namespace qv::broker_kafka::testing {

namespace {
void quiet_log(const rd_kafka_t*, int, const char*, const char*) {}

rd_kafka_conf_t* conf_with(const std::vector<std::pair<std::string, std::string>>& values) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  std::array<char, 512> errstr{};
  for (const auto& [k, v] : values)
    if (rd_kafka_conf_set(conf, k.c_str(), v.c_str(), errstr.data(), errstr.size()) != RD_KAFKA_CONF_OK)
      throw std::runtime_error(errstr.data());
  rd_kafka_conf_set_log_cb(conf, quiet_log);
  return conf;
}
}  // namespace

struct MockCluster::Impl {
  rd_kafka_t* owner = nullptr;
  rd_kafka_mock_cluster_t* cluster = nullptr;
  int brokers = 1;
};

MockCluster::MockCluster(int brokers) : impl_(std::make_unique<Impl>()) {
  std::array<char, 512> errstr{};
  impl_->owner = rd_kafka_new(RD_KAFKA_PRODUCER, conf_with({}), errstr.data(), errstr.size());
  if (!impl_->owner) throw std::runtime_error(errstr.data());
  impl_->brokers = brokers;
  impl_->cluster = rd_kafka_mock_cluster_new(impl_->owner, brokers);
  if (!impl_->cluster) throw std::runtime_error("the mock cluster could not be started");
}

MockCluster::~MockCluster() {
  if (impl_->cluster) rd_kafka_mock_cluster_destroy(impl_->cluster);
  if (impl_->owner) rd_kafka_destroy(impl_->owner);
}

std::string MockCluster::bootstraps() const { return rd_kafka_mock_cluster_bootstraps(impl_->cluster); }

std::vector<Endpoint> MockCluster::endpoints() const {
  std::vector<Endpoint> out;
  std::string all = bootstraps();
  std::size_t start = 0;
  while (start < all.size()) {
    auto comma = all.find(',', start);
    std::string one = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    auto colon = one.rfind(':');
    out.push_back(Endpoint{one.substr(0, colon), static_cast<std::uint16_t>(std::stoi(one.substr(colon + 1)))});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string MockCluster::create_topic(const std::string& name, int partitions) {
  auto e = rd_kafka_mock_topic_create(impl_->cluster, name.c_str(), partitions, 1);
  return e ? rd_kafka_err2str(e) : "";
}

void MockCluster::fail_fetches(bool on) {
  rd_kafka_mock_clear_request_errors(impl_->cluster, 1 /* Fetch */);
  if (!on) return;
  std::vector<rd_kafka_resp_err_t> errors(1000000, RD_KAFKA_RESP_ERR_NOT_LEADER_FOR_PARTITION);
  rd_kafka_mock_push_request_errors_array(impl_->cluster, 1 /* Fetch */, errors.size(), errors.data());
}

void MockCluster::forget_topic(const std::string& name) {
  rd_kafka_mock_topic_set_error(impl_->cluster, name.c_str(), RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
  rd_kafka_mock_clear_request_errors(impl_->cluster, 1 /* Fetch */);
  std::vector<rd_kafka_resp_err_t> errors(1000000, RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
  rd_kafka_mock_push_request_errors_array(impl_->cluster, 1 /* Fetch */, errors.size(), errors.data());
}

void MockCluster::set_down(bool down) {
  for (int id = 1; id <= impl_->brokers; ++id) {
    if (down) rd_kafka_mock_broker_set_down(impl_->cluster, id);
    else rd_kafka_mock_broker_set_up(impl_->cluster, id);
  }
}

void MockCluster::set_broker_down(int id, bool down) {
  if (down) rd_kafka_mock_broker_set_down(impl_->cluster, id);
  else rd_kafka_mock_broker_set_up(impl_->cluster, id);
}

std::string MockCluster::set_leader(const std::string& topic, int partition, int id) {
  auto e = rd_kafka_mock_partition_set_leader(impl_->cluster, topic.c_str(), partition, id);
  return e ? rd_kafka_err2str(e) : "";
}

std::string MockCluster::produce(const std::string& topic, const std::vector<MockRecord>& records,
                                 const std::string& codec) {
  std::array<char, 512> errstr{};
  rd_kafka_t* p = rd_kafka_new(RD_KAFKA_PRODUCER,
                               conf_with({{"bootstrap.servers", bootstraps()},
                                          {"compression.codec", codec},
                                          {"linger.ms", "5"},
                                          {"batch.num.messages", "10000"},
                                          // The mock brokers hand out no batch larger than a fetch asks
                                          // for, so batches stay well under the reader's 1 MiB.
                                          {"batch.size", "262144"},
                                          {"queue.buffering.max.messages", "1000000"},
                                          {"queue.buffering.max.kbytes", "1048576"}}),
                               errstr.data(), errstr.size());
  if (!p) return errstr.data();
  std::string failure;
  for (const auto& r : records) {
    rd_kafka_headers_t* h = rd_kafka_headers_new(r.headers.size());
    for (const auto& [name, value] : r.headers)
      rd_kafka_header_add(h, name.data(), static_cast<ssize_t>(name.size()), value.data(),
                          static_cast<ssize_t>(value.size()));
    const void* key_ptr = r.key ? r.key->data() : nullptr;
    const std::size_t key_len = r.key ? r.key->size() : 0;
    // A value of zero bytes still needs a pointer: a null one is a tombstone.
    static char nothing = 0;
    void* value_ptr = r.value ? (r.value->empty() ? &nothing : const_cast<char*>(r.value->data())) : nullptr;
    const std::size_t value_len = r.value ? r.value->size() : 0;
    for (;;) {
      const auto e = rd_kafka_producev(p, RD_KAFKA_V_TOPIC(topic.c_str()), RD_KAFKA_V_PARTITION(r.partition),
                                       RD_KAFKA_V_MSGFLAGS(RD_KAFKA_MSG_F_COPY), RD_KAFKA_V_KEY(key_ptr, key_len),
                                       RD_KAFKA_V_VALUE(value_ptr, value_len), RD_KAFKA_V_HEADERS(h),
                                       RD_KAFKA_V_TIMESTAMP(r.timestamp_ms.value_or(0)), RD_KAFKA_V_END);
      if (e == RD_KAFKA_RESP_ERR__QUEUE_FULL) {
        rd_kafka_poll(p, 50);
        continue;
      }
      if (e) {
        rd_kafka_headers_destroy(h);
        failure = rd_kafka_err2str(e);
      }
      break;
    }
    if (!failure.empty()) break;
  }
  if (failure.empty() && rd_kafka_flush(p, 60000) != RD_KAFKA_RESP_ERR_NO_ERROR)
    failure = "the records were not all stored";
  rd_kafka_destroy(p);
  return failure;
}

}  // namespace qv::broker_kafka::testing
