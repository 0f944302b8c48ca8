#include "feed_loop.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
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
// How long a feed may bring nothing before the loop asks whether its topic
// is still there: the client waits silently for a deleted topic to return.
constexpr auto kQuietCheck = std::chrono::seconds(2);

// What the client's error callback saw: its broker connections went down,
// and since when. The client retries for ever; the loop decides when the
// time allowed has passed.
struct Outage {
  std::mutex mutex;
  std::optional<SteadyClock::time_point> since;
  std::string words;
  // When records last came, or the topic was last asked after.
  SteadyClock::time_point heard = SteadyClock::now();
};

void on_client_error(rd_kafka_t*, int code, const char* reason, void* opaque) {
  auto* outage = static_cast<Outage*>(opaque);
  const auto e = static_cast<rd_kafka_resp_err_t>(code);
  if (e != RD_KAFKA_RESP_ERR__ALL_BROKERS_DOWN && e != RD_KAFKA_RESP_ERR__TRANSPORT && e != RD_KAFKA_RESP_ERR__RESOLVE)
    return;
  std::lock_guard lock(outage->mutex);
  if (!outage->since) outage->since = SteadyClock::now();
  outage->words = reason ? reason : rd_kafka_err2str(e);
}

// Records taken from the client's queue and made into messages that the
// feed has not yet accepted, in order. Short: a run of one take.
struct Run {
  std::vector<brokers::FeedItem> items;
  std::vector<std::size_t> weights;  // each record's key and value bytes
};

// What the loop and the reader share, under the puller's lock.
struct Taking {
  Run pending;
  // A failure was taken: nothing more is taken, and the loop ends once it
  // is in the feed.
  bool failed = false;
  // The loop's thread waits on the client's queue without the lock, for
  // one record it will hand on itself: nobody else takes meanwhile.
  bool loop_waiting = false;
  std::size_t hint = 0;
  // What the feed has taken since the fetchers were last woken, in the
  // client's own measures (key and value bytes, records). A partition rests
  // only once the prefetch has reached the bound, and the prefetch empties
  // only into the feed, so waking after every half bound taken ends every
  // rest while the next fetch still overlaps the reading of what is left;
  // and a reader that stops wakes nothing.
  std::size_t taken_bytes = 0;
  std::size_t taken_records = 0;
};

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
  // Under the puller's lock.
  Taking taking;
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
    for (std::size_t i = 0; rd_kafka_header_get_all(headers, i, &name, &value, &size) == RD_KAFKA_RESP_ERR_NO_ERROR;
         ++i)
      by_name[name] = value ? repair_utf8(std::string_view(static_cast<const char*>(value), size)) : std::string();
    out.headers.assign(by_name.begin(), by_name.end());
  }
  if (m->payload) out.body.emplace(static_cast<const char*>(m->payload), m->len);
  out.position.value = brokers::MessagePosition::Partitioned{
      m->partition, static_cast<std::uint64_t>(std::max<std::int64_t>(m->offset, 0))};
  return out;
}

// `next` is where each partition stands, taken under the puller's lock;
// the watermarks are asked without it, so that a reader pulling for itself
// does not find the lock held.
void store_lags(LoopState& s, const std::vector<std::int64_t>& next) {
  for (std::size_t i = 0; i < s.parts.size(); ++i) {
    std::int64_t low = 0, high = 0;
    if (rd_kafka_get_watermark_offsets(s.rk.get(), s.topic.c_str(), s.parts[i].partition, &low, &high) !=
            RD_KAFKA_RESP_ERR_NO_ERROR ||
        high < 0)
      continue;
    s.parts[i].lag->store(partition_lag(high, next[i]));
  }
}

// Asks the brokers about the feed's topic: none when they did not answer,
// else the client's words for why the topic, or a partition the feed
// reads, is not there (empty when all is there). The question is a
// metadata request for the topic: its time-out holds, where a watermark
// query against brokers that went away can wait on its requests well past
// the one it was given.
std::optional<std::string> topic_absence(LoopState& s) {
  const rd_kafka_metadata_t* md = nullptr;
  const bool answered =
      s.rkt && rd_kafka_metadata(s.rk.get(), 0, s.rkt.get(), &md, kPollMs * 5) == RD_KAFKA_RESP_ERR_NO_ERROR && md;
  std::optional<std::string> out;
  if (answered) {
    const rd_kafka_metadata_topic_t* t = md->topic_cnt == 1 ? &md->topics[0] : nullptr;
    if (!t || t->err) {
      out = rd_kafka_err2str(t ? t->err : RD_KAFKA_RESP_ERR_UNKNOWN_TOPIC_OR_PART);
    } else {
      out.emplace();
      for (const auto& p : s.parts) {
        const rd_kafka_metadata_partition_t* begin = t->partitions;
        const rd_kafka_metadata_partition_t* end = begin + t->partition_cnt;
        if (std::find_if(begin, end, [&](const rd_kafka_metadata_partition_t& q) { return q.id == p.partition; }) ==
            end) {
          *out = rd_kafka_err2str(RD_KAFKA_RESP_ERR__UNKNOWN_PARTITION);
          break;
        }
      }
    }
  }
  if (md) rd_kafka_metadata_destroy(md);
  return out;
}

// A feed that brought nothing for a while asks after its topic. The client
// retries a deleted topic for ever without a word; its absence counts as an
// outage from now, which ends the feed once the time allowed has passed.
void check_quiet_topic(LoopState& s) {
  {
    std::lock_guard lock(s.outage.mutex);
    if (SteadyClock::now() - s.outage.heard < kQuietCheck) return;
    s.outage.heard = SteadyClock::now();
  }
  auto absent = topic_absence(s);
  if (!absent || absent->empty()) return;
  std::lock_guard lock(s.outage.mutex);
  if (!s.outage.since) s.outage.since = SteadyClock::now();
  s.outage.words = std::move(*absent);
}

// Whether the brokers, or the feed's topic, have stayed out of reach longer
// than the time allowed; one direct question tells a quiet partition from a
// lost cluster or a deleted topic.
std::optional<std::string> lasting_outage(LoopState& s) {
  std::string words;
  {
    std::lock_guard lock(s.outage.mutex);
    if (!s.outage.since || SteadyClock::now() - *s.outage.since < s.time_allowed) return std::nullopt;
    words = s.outage.words;
  }
  auto absent = topic_absence(s);
  if (absent && absent->empty()) {
    std::lock_guard lock(s.outage.mutex);
    s.outage.since.reset();
    return std::nullopt;
  }
  return absent ? *absent : words;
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

// Who takes records from the client's queue, the loop's thread or the
// reader's. A reader that finds the feed empty takes the ready records
// itself (FeedRefill): it then reads at the client's pace with no hand-over
// between threads, where every run handed on by the loop's thread woke the
// reader, and the switches between the two on shared cores bounded the
// tail. The loop's thread stands aside while the reader pulls, and takes
// over when the reader waits (nothing was ready) or takes nothing (a
// stopped or slow reader, whose feed the loop fills as before).
//
// Whoever takes records holds `m` until they are in the feed or in the
// pending run, which the next taker hands on first: the feed keeps the
// client's order. The reader only ever tries the lock, so it never waits
// on the loop, which may hold it while the feed is full.
struct Puller {
  std::mutex m;
  LoopState* state = nullptr;  // under m; none once the loop has ended
  std::atomic<bool> stopping{false};
  // Pulls the reader made, and whether it found the lock held.
  std::atomic<std::uint64_t> pulls{0};
  std::atomic<bool> wanted{false};
  // The fetchers are due a wake (the loop's thread asks: the question
  // waits a little for its answers, which a reader must not).
  std::atomic<bool> wake_due{false};
  // Wakes the loop's thread from its rest.
  std::mutex tick_m;
  std::condition_variable tick;
  bool nudged = false;

  void nudge() {
    {
      std::lock_guard lock(tick_m);
      nudged = true;
    }
    tick.notify_one();
  }
};

// Under the lock: makes the records into the pending run, in order. A
// failure (out of range, an unreadable batch, a partition gone) ends the
// feed with the client's words after what came before it, rather than
// moving on silently.
void take(LoopState& s, Taking& t, rd_kafka_message_t** batch, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    rd_kafka_message_t* m = batch[i];
    if (t.failed || m->err == RD_KAFKA_RESP_ERR__PARTITION_EOF) {
      rd_kafka_message_destroy(m);
      s.in_hand.fetch_sub(1, std::memory_order_relaxed);
      continue;
    }
    if (m->err) {
      t.pending.items.emplace_back(err(AppError::connection(rd_kafka_message_errstr(m), true)));
      t.pending.weights.push_back(0);
      t.failed = true;
      rd_kafka_message_destroy(m);
      continue;
    }
    t.hint = s.index_of(m->partition, t.hint);
    if (t.hint < s.next.size()) s.next[t.hint] = m->offset + 1;
    t.pending.items.push_back(to_message(m));
    t.pending.weights.push_back(m->len + m->key_len);
    rd_kafka_message_destroy(m);
  }
  if (n > 0) {
    std::lock_guard lock(s.outage.mutex);
    s.outage.since.reset();
    s.outage.heard = SteadyClock::now();
  }
}

// Under the lock: up to a run of the records ready now, never waiting.
std::size_t take_ready(LoopState& s, Taking& t) {
  if (t.failed) return 0;
  std::array<rd_kafka_message_t*, kRunItems> batch{};
  const ssize_t n = rd_kafka_consume_batch_queue(s.queue, 0, batch.data(), batch.size());
  if (n <= 0) return 0;
  s.in_hand.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
  take(s, t, batch.data(), static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

// Under the lock: hands the pending run on, waiting while the feed is full
// (the loop's thread) or only what fits now (the reader's). False once the
// feed takes no more.
bool hand_on(LoopState& s, Puller& p, Taking& t, bool wait, const rt::CancelSignal& cancel) {
  auto& run = t.pending;
  if (run.items.empty()) return true;
  std::size_t queued = 0;
  bool open = true;
  if (wait) {
    const auto pushed = s.sender.push_run_blocking(run.items, cancel);
    queued = pushed.queued;
    open = pushed.status.ok();
  } else {
    queued = s.sender.try_push_run(run.items);
  }
  for (std::size_t i = 0; i < queued; ++i) t.taken_bytes += run.weights[i];
  t.taken_records += queued;
  if (!open) {
    // Those not queued were dropped with the feed.
    s.in_hand.fetch_sub(run.items.size(), std::memory_order_relaxed);
    run.items.clear();
    run.weights.clear();
    return false;
  }
  s.in_hand.fetch_sub(queued, std::memory_order_relaxed);
  run.items.erase(run.items.begin(), run.items.begin() + static_cast<std::ptrdiff_t>(queued));
  run.weights.erase(run.weights.begin(), run.weights.begin() + static_cast<std::ptrdiff_t>(queued));
  if (t.taken_bytes >= kPrefetchBytes / 2 || t.taken_records >= kPrefetchRecords / 2) {
    t.taken_bytes = 0;
    t.taken_records = 0;
    if (!p.wake_due.exchange(true)) p.nudge();
  }
  return true;
}

// The reader's pull: on the reader's thread, with the feed empty. Hands on
// what the last taker left, then a run of what is ready now.
void reader_pull(Puller& p) {
  std::unique_lock lock(p.m, std::try_to_lock);
  if (!lock.owns_lock()) {
    p.wanted.store(true, std::memory_order_relaxed);
    return;
  }
  LoopState* s = p.state;
  if (!s || p.stopping.load(std::memory_order_relaxed)) return;
  Taking& t = s->taking;
  if (t.loop_waiting) return;
  p.pulls.fetch_add(1, std::memory_order_relaxed);
  const auto never = rt::CancelSignal::none();
  if (!hand_on(*s, p, t, false, never) || !t.pending.items.empty()) return;
  if (take_ready(*s, t) > 0) (void)hand_on(*s, p, t, false, never);
}

// One turn of the loop's thread feeding the feed: what is pending, then up
// to a batch of ready records in runs, or, when none is ready, a wait on
// the client's queue for the next. False once the loop is to end.
bool feed_turn(LoopState& s, Puller& p, const rt::CancelSignal& cancel) {
  std::unique_lock lock(p.m);
  Taking& t = s.taking;
  if (!hand_on(s, p, t, true, cancel)) return false;
  std::size_t took = 0;
  while (took < kBatch && !t.failed) {
    const std::size_t n = take_ready(s, t);
    if (n == 0) break;
    took += n;
    if (!hand_on(s, p, t, true, cancel)) return false;
    // A reader that would pull for itself goes first.
    if (p.wanted.load(std::memory_order_relaxed)) break;
  }
  if (took == 0 && !t.failed) {
    // A batch call waits its whole time for a full batch, so the wait is
    // for one record; the next turn takes whatever came with it.
    t.loop_waiting = true;
    lock.unlock();
    rd_kafka_message_t* m = nullptr;
    const ssize_t n = rd_kafka_consume_batch_queue(s.queue, kPollMs, &m, 1);
    lock.lock();
    t.loop_waiting = false;
    if (n > 0) {
      s.in_hand.fetch_add(1, std::memory_order_relaxed);
      take(s, t, &m, 1);
      (void)take_ready(s, t);
    }
    if (!hand_on(s, p, t, true, cancel)) return false;
  }
  return !(t.failed && t.pending.items.empty());
}

void run_loop(LoopState& s, Puller& p, std::stop_token stop) {
  rt::CancelSignal cancel;
  std::stop_callback wake(stop, [&] {
    p.stopping.store(true);
    cancel.cancel();
    rd_kafka_queue_yield(s.queue);
    p.nudge();
  });
  auto fed_stopped = s.sender.stopped();
  auto wake_on_drop = fed_stopped.on_cancel([&] {
    rd_kafka_queue_yield(s.queue);
    p.nudge();
  });
  std::uint64_t seen_pulls = p.pulls.load();
  std::vector<std::int64_t> standing;
  while (!stop.stop_requested() && !s.sender.reader_gone()) {
    rd_kafka_poll(s.rk.get(), 0);
    {
      std::lock_guard lock(p.tick_m);
      p.nudged = false;
    }
    const auto pulls = p.pulls.load();
    const bool reader_pulls = pulls != seen_pulls || p.wanted.exchange(false);
    seen_pulls = pulls;
    if (s.sender.reader_waiting() || !reader_pulls) {
      // A waiting reader found nothing ready, or the reader takes nothing:
      // this thread feeds the feed.
      if (!feed_turn(s, p, cancel)) return;
    } else {
      // The reader pulls for itself: rest until it waits, or for a turn.
      std::unique_lock lock(p.tick_m);
      p.tick.wait_for(lock, std::chrono::milliseconds(kPollMs),
                      [&] { return p.nudged || p.stopping.load() || s.sender.reader_waiting(); });
    }
    if (p.wake_due.exchange(false)) wake_fetchers(s);
    {
      std::unique_lock lock(p.m);
      // A failure a reader's pull took, now in the feed: the feed ends.
      if (s.taking.failed && s.taking.pending.items.empty()) return;
      standing = s.next;
    }
    store_lags(s, standing);
    check_quiet_topic(s);
    if (auto words = lasting_outage(s)) {
      // After whatever a reader's pull left, and nobody takes after it.
      std::unique_lock lock(p.m);
      s.taking.failed = true;
      if (hand_on(s, p, s.taking, true, cancel))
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
  // The reader takes from the handle only while the loop's thread runs:
  // until it starts, and once it has ended, a pull finds nothing to ask.
  auto puller = std::make_shared<Puller>();
  state->sender.set_refill(brokers::FeedRefill{[puller] { reader_pull(*puller); }, [puller] { puller->nudge(); }});
  return brokers::FeedThread("qv-kafka-feed", [state, puller](std::stop_token stop) mutable {
    {
      std::lock_guard lock(puller->m);
      puller->state = state.get();
    }
    run_loop(*state, *puller, stop);
    {
      // No reader takes from this handle any more.
      std::lock_guard lock(puller->m);
      puller->state = nullptr;
    }
    state->sender.finish();
    state.reset();
  });
}

}  // namespace qv::broker_kafka
