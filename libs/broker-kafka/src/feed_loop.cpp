#include "feed_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "qv/broker_kafka/positions.h"
#include "qv/core/json.h"

namespace qv::broker_kafka {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kPollMs = 200;
constexpr std::size_t kBatch = 1024;
constexpr std::size_t kRunItems = 64;
constexpr std::size_t kRunBytes = std::size_t{256} << 10;

// What the client's error callback saw: its broker connections went down,
// and since when. The client retries for ever; the loop decides when the
// time allowed has passed.
struct Outage {
  std::mutex mutex;
  std::optional<SteadyClock::time_point> since;
  std::string words;
};

void on_client_error(rd_kafka_t*, int code, const char* reason, void* opaque) {
  auto* outage = static_cast<Outage*>(opaque);
  const auto e = static_cast<rd_kafka_resp_err_t>(code);
  if (e != RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN && e != RD_KAFKA_RESP_ERR__TRANSPORT &&
      e != RD_KAFKA_RESP_ERR__RESOLVE)
    return;
  std::lock_guard lock(outage->mutex);
  if (!outage->since) outage->since = SteadyClock::now();
  outage->words = reason ? reason : rd_kafka_err2str(e);
}

struct LoopState {
  // Destroyed first (declared last): the handle's callbacks point at outage.
  Outage outage;
  std::string topic;
  std::vector<PartitionStart> parts;
  std::vector<std::int64_t> next;
  brokers::FeedSender sender;
  std::chrono::milliseconds time_allowed{0};
  rd_kafka_queue_t* queue = nullptr;
  // Records taken from the queue that the feed has not yet accepted.
  std::atomic<std::size_t> in_hand{0};
  TopicHandle rkt;
  Handle rk;

  ~LoopState() {
    if (rkt)
      for (const auto& p : parts) rd_kafka_consume_stop(rkt.get(), p.partition);
    if (queue) rd_kafka_queue_destroy(queue);
    rkt.reset();
    rk.reset();
  }

  std::size_t index_of(std::int32_t partition, std::size_t hint) const {
    if (hint < parts.size() && parts[hint].partition == partition) return hint;
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (parts[i].partition == partition) return i;
    return parts.size();
  }
};

brokers::BrokerMessage to_message(const rd_kafka_message_t* m) {
  brokers::BrokerMessage out;
  rd_kafka_timestamp_type_t type{};
  const auto ts = rd_kafka_message_timestamp(m, &type);
  if (ts != -1) out.timestamp_ms = ts;
  if (m->key) out.key = repair_utf8(std::string_view(static_cast<const char*>(m->key), m->key_len));
  rd_kafka_headers_t* headers = nullptr;
  if (rd_kafka_message_headers(m, &headers) == RD_KAFKA_RESP_ERR_NO_ERROR && headers) {
    // One pair per name, in byte order of name; a repeated name keeps its
    // last value.
    std::map<std::string, std::string> by_name;
    const char* name = nullptr;
    const void* value = nullptr;
    std::size_t size = 0;
    for (std::size_t i = 0; rd_kafka_header_get_all(headers, i, &name, &value, &size) == RD_KAFKA_RESP_ERR_NO_ERROR; ++i)
      by_name[name] = value ? repair_utf8(std::string_view(static_cast<const char*>(value), size)) : std::string();
    out.headers.assign(by_name.begin(), by_name.end());
  }
  if (m->payload) out.body.emplace(static_cast<const char*>(m->payload), m->len);
  out.position.value = brokers::MessagePosition::Partitioned{m->partition, static_cast<std::uint64_t>(std::max<std::int64_t>(m->offset, 0))};
  return out;
}

void store_lags(LoopState& s) {
  for (std::size_t i = 0; i < s.parts.size(); ++i) {
    std::int64_t low = 0, high = 0;
    if (rd_kafka_get_watermark_offsets(s.rk.get(), s.topic.c_str(), s.parts[i].partition, &low, &high) !=
            RD_KAFKA_RESP_ERR_NO_ERROR ||
        high < 0)
      continue;
    s.parts[i].lag->store(partition_lag(high, s.next[i]));
  }
}

// Whether the brokers have stayed out of reach longer than the time allowed;
// one direct question tells a quiet partition from a lost cluster.
std::optional<std::string> lasting_outage(LoopState& s) {
  std::string words;
  {
    std::lock_guard lock(s.outage.mutex);
    if (!s.outage.since || SteadyClock::now() - *s.outage.since < s.time_allowed) return std::nullopt;
    words = s.outage.words;
  }
  // The question is a metadata request for the feed's topic: its time-out
  // holds, where a watermark query against brokers that went away can wait
  // on its requests well past the one it was given.
  const rd_kafka_metadata_t* md = nullptr;
  const bool reachable =
      s.rkt && rd_kafka_metadata(s.rk.get(), 0, s.rkt.get(), &md, kPollMs * 5) == RD_KAFKA_RESP_ERR_NO_ERROR;
  if (md) rd_kafka_metadata_destroy(md);
  if (reachable) {
    std::lock_guard lock(s.outage.mutex);
    s.outage.since.reset();
    return std::nullopt;
  }
  return words;
}

// Ends the rest of every partition the feed reads. This client version
// stops fetching a partition whose prefetch has reached the bound and looks
// at it again only when something wakes its broker's thread, or after a
// second: a reader faster than that would spend most of its time waiting.
// One offsets question for all the partitions goes to each partition's
// leader (one request per broker), and its arrival wakes that broker's
// thread, which looks at the prefetch again and fetches if it is below the
// bound. The answers are not waited for: the question is only a wake-up,
// and an answer that comes after the wait is dropped by the client.
void wake_fetchers(LoopState& s) {
  rd_kafka_topic_partition_list_t* list = rd_kafka_topic_partition_list_new(static_cast<int>(s.parts.size()));
  for (const auto& p : s.parts)
    rd_kafka_topic_partition_list_add(list, s.topic.c_str(), p.partition)->offset = RD_KAFKA_OFFSET_END;
  (void)rd_kafka_offsets_for_times(s.rk.get(), list, 1);
  rd_kafka_topic_partition_list_destroy(list);
}

// Messages made ready and then handed on together, under one lock of the
// feed: a reader that waits on an empty feed is woken once for the run and
// finds the rest already queued, where one made and handed on at a time woke
// it for nearly every message (a tenth of the feed thread's context
// switches, measured), and the lock taken for each message met the reader's.
// A run is short in count and in bytes, since it is held outside both the
// client's bound and the feed's while it waits.
struct Run {
  std::vector<brokers::FeedItem> items;
  std::vector<std::size_t> weights;  // each record's key and value bytes
  std::size_t bytes = 0;
  bool full() const { return items.size() >= kRunItems || bytes >= kRunBytes; }
};

void run_loop(LoopState& s, std::stop_token stop) {
  rt::CancelSignal cancel;
  std::stop_callback wake(stop, [&] {
    cancel.cancel();
    rd_kafka_queue_yield(s.queue);
  });
  auto fed_stopped = s.sender.stopped();
  auto wake_on_drop = fed_stopped.on_cancel([&] { rd_kafka_queue_yield(s.queue); });
  std::array<rd_kafka_message_t*, kBatch> batch{};
  std::size_t hint = 0;
  // What the feed has taken since the fetchers were last woken, in the
  // client's own measures (key and value bytes, records). A partition rests
  // only once the prefetch has reached the bound, and the prefetch empties
  // only into the feed, so waking after every half bound taken ends every
  // rest while the next fetch still overlaps the reading of what is left;
  // and a reader that stops wakes nothing.
  std::size_t taken_bytes = 0;
  std::size_t taken_records = 0;
  Run run;
  run.items.reserve(kRunItems);
  run.weights.reserve(kRunItems);
  // False once the feed takes no more.
  auto hand_on = [&] {
    const auto pushed = s.sender.push_run_blocking(run.items, cancel);
    const bool open = pushed.status.ok();
    s.in_hand.fetch_sub(pushed.queued, std::memory_order_relaxed);
    for (std::size_t i = 0; i < pushed.queued; ++i) taken_bytes += run.weights[i];
    taken_records += pushed.queued;
    run.items.clear();
    run.weights.clear();
    run.bytes = 0;
    return open;
  };
  while (!stop.stop_requested() && !s.sender.reader_gone()) {
    rd_kafka_poll(s.rk.get(), 0);
    ssize_t n = rd_kafka_consume_batch_queue(s.queue, 0, batch.data(), batch.size());
    if (n == 0) {
      // A batch call waits its whole time for a full batch, so the wait is
      // for one record; the next turn takes whatever came with it.
      n = rd_kafka_consume_batch_queue(s.queue, kPollMs, batch.data(), 1);
    }
    s.in_hand.store(n > 0 ? static_cast<std::size_t>(n) : 0, std::memory_order_relaxed);
    bool ended = false;
    for (ssize_t i = 0; i < n; ++i) {
      rd_kafka_message_t* m = batch[static_cast<std::size_t>(i)];
      if (ended || m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
        rd_kafka_message_destroy(m);
        s.in_hand.fetch_sub(1, std::memory_order_relaxed);
        continue;
      }
      if (m->err) {
        // Out of range, an unreadable batch, a partition gone: the feed ends
        // with the client's words rather than moving on silently, after
        // what came before it.
        brokers::FeedItem failure = err(AppError::connection(rd_kafka_message_errstr(m), true));
        rd_kafka_message_destroy(m);
        s.in_hand.fetch_sub(1, std::memory_order_relaxed);
        if (hand_on()) (void)s.sender.push_blocking(std::move(failure), cancel);
        ended = true;
        continue;
      }
      hint = s.index_of(m->partition, hint);
      if (hint < s.next.size()) s.next[hint] = m->offset + 1;
      run.items.push_back(to_message(m));
      run.weights.push_back(m->len + m->key_len);
      run.bytes += brokers::feed_bytes(run.items.back());
      rd_kafka_message_destroy(m);
      if (run.full() && !hand_on()) ended = true;
    }
    if (!ended && !hand_on()) ended = true;
    if (n > 0) {
      std::lock_guard lock(s.outage.mutex);
      s.outage.since.reset();
    }
    if (ended) return;
    if (taken_bytes >= kPrefetchBytes / 2 || taken_records >= kPrefetchRecords / 2) {
      wake_fetchers(s);
      taken_bytes = 0;
      taken_records = 0;
    }
    store_lags(s);
    if (auto words = lasting_outage(s)) {
      (void)s.sender.push_blocking(err(AppError::connection(*words, true)), cancel);
      return;
    }
  }
}

}  // namespace

Result<brokers::FeedThread, AppError> start_feed_loop(const ClientSettings& settings, const std::string& topic,
                                                      std::vector<PartitionStart> starts, brokers::FeedSender sender,
                                                      HeldRecords* held) {
  auto state = std::make_shared<LoopState>();
  state->topic = topic;
  state->time_allowed = settings.time_allowed;
  state->sender = std::move(sender);
  auto rk = make_client(settings, &state->outage, on_client_error);
  if (!rk) return err(AppError::connection(rk.error(), true));
  state->rk = std::move(*rk);
  // An offset the partition no longer holds ends the feed: it never jumps.
  rd_kafka_topic_conf_t* tconf = rd_kafka_topic_conf_new();
  std::array<char, 256> errstr{};
  rd_kafka_topic_conf_set(tconf, "auto.offset.reset", "error", errstr.data(), errstr.size());
  state->rkt.reset(rd_kafka_topic_new(state->rk.get(), topic.c_str(), tconf));
  if (!state->rkt) return err(AppError::connection(rd_kafka_err2str(rd_kafka_last_error()), true));
  state->queue = rd_kafka_queue_new(state->rk.get());
  state->parts = std::move(starts);
  for (const auto& p : state->parts) {
    state->next.push_back(p.start);
    if (rd_kafka_consume_start_queue(state->rkt.get(), p.partition, p.start, state->queue) == -1)
      return err(AppError::connection(rd_kafka_err2str(rd_kafka_last_error()), true));
  }
  if (held)
    held->count = [weak = std::weak_ptr<LoopState>(state)]() -> std::size_t {
      auto s = weak.lock();
      if (!s) return 0;
      return rd_kafka_queue_length(s->queue) + s->in_hand.load(std::memory_order_relaxed);
    };
  return brokers::FeedThread("qv-kafka-feed", [state](std::stop_token stop) mutable {
    run_loop(*state, stop);
    state->sender.finish();
    state.reset();
  });
}

}  // namespace qv::broker_kafka
