#include "client.h"

#include <algorithm>
#include <array>

namespace qv::broker_kafka {

void HandleRelease::operator()(rd_kafka_t* rk) const noexcept {
  if (rk) rd_kafka_destroy(rk);
}
void TopicRelease::operator()(rd_kafka_topic_t* t) const noexcept {
  if (t) rd_kafka_topic_destroy(t);
}

namespace {

// The client's own log goes nowhere: what matters reaches the person as an
// error value, and a log line could carry a broker's address list.
void quiet_log(const rd_kafka_t*, int, const char*, const char*) {}

bool is_internal_topic(const std::string& name) {
  return name == "__consumer_offsets" || name == "__transaction_state";
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

}  // namespace

Result<rd_kafka_conf_t*, std::string> make_conf(const ClientSettings& settings, void* opaque) {
  rd_kafka_conf_t* conf = rd_kafka_conf_new();
  std::array<char, 512> errstr{};
  // A request outlives the time allowed by a second, so that a silent
  // broker is told by the caller's deadline rather than by a dropped socket.
  const auto waits_ms = std::to_string(std::clamp<long long>(settings.time_allowed.count() + 1000, 10, 300000));
  std::vector<std::pair<std::string, std::string>> values = {
      {"bootstrap.servers", join(settings.bootstrap)},
      {"client.id", settings.client_id},
      // Waits between attempts start at 100 ms and grow up to 500 s; each
      // request gives up at the time allowed.
      {"reconnect.backoff.ms", "100"},
      {"reconnect.backoff.max.ms", "500000"},
      {"retry.backoff.ms", "100"},
      {"socket.timeout.ms", waits_ms},
      {"receive.message.max.bytes", "104857600"},
      // One fetch asks for at most a byte under 1 MiB, waits up to a second
      // at the broker, and the client keeps at most about 1 MiB fetched
      // ahead of the reader: a reader that stops, stops the fetching. (This
      // client version then rests the partition for a second before it
      // looks again; the feed loop wakes it sooner once its reader has
      // taken what was fetched: feed_loop.cpp.)
      {"fetch.max.bytes", "1048575"},
      {"max.partition.fetch.bytes", "1048575"},
      {"fetch.wait.max.ms", "1000"},
      {"fetch.min.bytes", "1"},
      {"queued.max.messages.kbytes", std::to_string(kPrefetchBytes / 1024)},
      {"queued.min.messages", std::to_string(kPrefetchRecords)},
      {"isolation.level", "read_committed"},
      {"enable.auto.commit", "false"},
      {"enable.auto.offset.store", "false"},
      {"enable.partition.eof", "false"},
      {"log.connection.close", "false"},
  };
  if (settings.tls) {
    values.emplace_back("security.protocol", "ssl");
    if (settings.tls->level == tls::TlsPathForm::Level::Verify) {
      values.emplace_back("enable.ssl.certificate.verification", "true");
      values.emplace_back("ssl.endpoint.identification.algorithm", "https");
      if (!settings.tls->ca_file.empty()) values.emplace_back("ssl.ca.location", settings.tls->ca_file);
    } else {
      values.emplace_back("enable.ssl.certificate.verification", "false");
      values.emplace_back("ssl.endpoint.identification.algorithm", "none");
    }
  }
  for (const auto& [name, value] : values) {
    if (rd_kafka_conf_set(conf, name.c_str(), value.c_str(), errstr.data(), errstr.size()) != RD_KAFKA_CONF_OK) {
      rd_kafka_conf_destroy(conf);
      return err(std::string(errstr.data()));
    }
  }
  rd_kafka_conf_set_log_cb(conf, quiet_log);
  if (opaque) rd_kafka_conf_set_opaque(conf, opaque);
  return conf;
}

Result<Handle, std::string> make_client(const ClientSettings& settings, void* opaque,
                                        void (*on_error)(rd_kafka_t*, int, const char*, void*)) {
  auto conf = make_conf(settings, opaque);
  if (!conf) return err(conf.error());
  if (on_error) rd_kafka_conf_set_error_cb(*conf, on_error);
  std::array<char, 512> errstr{};
  rd_kafka_t* rk = rd_kafka_new(RD_KAFKA_CONSUMER, *conf, errstr.data(), errstr.size());
  if (!rk) {
    rd_kafka_conf_destroy(*conf);
    return err(std::string(errstr.data()));
  }
  return Handle(rk);
}

Result<std::vector<TopicListing>, ClientFailure> list_topics(rd_kafka_t* rk, int timeout_ms) {
  const rd_kafka_metadata_t* md = nullptr;
  const auto code = rd_kafka_metadata(rk, 1, nullptr, &md, timeout_ms);
  if (code != RD_KAFKA_RESP_ERR_NO_ERROR)
    return err(ClientFailure{rd_kafka_err2str(code), code == RD_KAFKA_RESP_ERR__TIMED_OUT});
  std::vector<TopicListing> topics;
  for (int i = 0; i < md->topic_cnt; ++i) {
    const auto& t = md->topics[i];
    std::string name = t.topic ? t.topic : "";
    if (is_internal_topic(name)) continue;
    TopicListing listing{std::move(name), {}};
    for (int p = 0; p < t.partition_cnt; ++p) listing.partitions.push_back(t.partitions[p].id);
    std::sort(listing.partitions.begin(), listing.partitions.end());
    topics.push_back(std::move(listing));
  }
  rd_kafka_metadata_destroy(md);
  return topics;
}

Result<Watermarks, ClientFailure> query_watermarks(rd_kafka_t* rk, const std::string& topic, std::int32_t partition,
                                                   int timeout_ms) {
  Watermarks w;
  const auto code = rd_kafka_query_watermark_offsets(rk, topic.c_str(), partition, &w.earliest, &w.latest, timeout_ms);
  if (code != RD_KAFKA_RESP_ERR_NO_ERROR)
    return err(ClientFailure{rd_kafka_err2str(code), code == RD_KAFKA_RESP_ERR__TIMED_OUT});
  return w;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 1, 300000 + 1000));
}

}  // namespace qv::broker_kafka
