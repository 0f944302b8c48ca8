// The thin layer over librdkafka that the rest of the back end uses: the
// client's settings, making a handle from them, listing the topics and
// asking a partition's offsets. Private to this library, so the client's
// header stays out of everything else.
#pragma once

#include <librdkafka/rdkafka.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/broker_kafka/positions.h"
#include "qv/core/result.h"
#include "qv/tunnel/tls.h"

namespace qv::broker_kafka {

// What a reading handle keeps fetched ahead of its reader, about: a reader
// that stops, stops the fetching once this much is waiting (key and value
// bytes, or records, whichever comes first).
inline constexpr std::size_t kPrefetchBytes = std::size_t{1} << 20;
inline constexpr std::size_t kPrefetchRecords = 100000;

struct ClientSettings {
  std::vector<std::string> bootstrap;  // "host:port" texts, in the stored order
  std::string client_id;
  std::optional<tls::TlsPathForm> tls;  // none: plain TCP
  std::chrono::milliseconds time_allowed{10000};
};

struct HandleRelease {
  void operator()(rd_kafka_t* rk) const noexcept;
};
using Handle = std::unique_ptr<rd_kafka_t, HandleRelease>;

struct TopicRelease {
  void operator()(rd_kafka_topic_t* t) const noexcept;
};
using TopicHandle = std::unique_ptr<rd_kafka_topic_t, TopicRelease>;

// What the client said when it failed: its own words, and whether it was
// only that the time ran out.
struct ClientFailure {
  std::string words;
  bool timed_out = false;
};

// The configuration the settings give, with `opaque` handed to callbacks.
// Answers the client's words for a setting it refuses.
Result<rd_kafka_conf_t*, std::string> make_conf(const ClientSettings& settings, void* opaque = nullptr);
// A reading handle (a consumer that joins no group) built from the settings.
Result<Handle, std::string> make_client(const ClientSettings& settings, void* opaque = nullptr,
                                        void (*on_error)(rd_kafka_t*, int, const char*, void*) = nullptr);

// Every topic the cluster reports with its partitions ascending; the
// cluster's own bookkeeping topics are left out by name.
Result<std::vector<TopicListing>, ClientFailure> list_topics(rd_kafka_t* rk, int timeout_ms);

struct Watermarks {
  std::int64_t earliest = 0;
  std::int64_t latest = 0;
};
Result<Watermarks, ClientFailure> query_watermarks(rd_kafka_t* rk, const std::string& topic, std::int32_t partition,
                                                   int timeout_ms);

// Milliseconds left before `deadline`, at least 1 so that a call still
// looks once.
int remaining_ms(std::chrono::steady_clock::time_point deadline);

}  // namespace qv::broker_kafka
