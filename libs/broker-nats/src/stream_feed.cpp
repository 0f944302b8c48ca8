// A JetStream feed: an ordered reader over the feed's own pull consumer.
//
// The client has no ordered pull consumer, so this loop is one: it asks for
// 500 messages at a time with a heartbeat, checks that consumer sequences
// follow one another, and when one is skipped or dropped by the client (its
// queue fills while a reader holds back), the heartbeats stop or the
// consumer is gone (its inactivity threshold can pass while a reader holds
// back) or a heartbeat names a later consumer sequence than the last one
// handed over (the connection was cut with messages in flight), it makes
// the consumer again, named "<first>_<n>", from the stream
// sequence after the last one handed over. Each consumer is read through an
// inbox of its own, so nothing of an earlier one is mistaken for the next.
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>

#include "feed_loops.h"
#include "messages.h"
#include "qv/broker-nats/consumer_name.h"

namespace qv::brokers::nats {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 500;
constexpr std::int64_t kExpiresNs = std::int64_t{30} * 1000 * 1000 * 1000;
constexpr std::int64_t kHeartbeatNs = std::int64_t{15} * 1000 * 1000 * 1000;
// Two heartbeats missed: the consumer or its pull is gone.
constexpr auto kSilence = std::chrono::seconds(31);
constexpr std::int64_t kPollMs = 200;

// The inbox subscription of the current pull. Ended through the client, as
// its reading thread may be handing it a message at that very moment.
struct Pull {
  NatsClient* client = nullptr;
  natsSubscription* sub = nullptr;
  std::string inbox;
  ~Pull() { reset(); }
  void reset() {
    if (sub) client->end_subscription(sub);
    sub = nullptr;
  }
};

class StreamReader {
 public:
  StreamReader(StreamFeedPlan plan, FeedSender sender, std::shared_ptr<FeedControl> control)
      : plan_(std::move(plan)), sender_(std::move(sender)), control_(std::move(control)), name_(plan_.consumer) {
    pull_.client = plan_.client.get();
  }

  void run() {
    if (auto e = open_inbox(); !e.empty()) return fail(e);
    while (!stopping()) {
      natsMsg* m = nullptr;
      natsStatus s = natsSubscription_NextMsg(&m, pull_.sub, kPollMs);
      if (s == NATS_TIMEOUT) {
        if (Clock::now() - heard_ > kSilence && !remake()) return;
        continue;
      }
      // The consumer is gone, or the client dropped part of a pull while
      // the reader held back: start again after the last one handed over.
      if (s == NATS_NO_RESPONDERS || s == NATS_SLOW_CONSUMER) {
        if (m) natsMsg_Destroy(m);
        if (!remake()) return;
        continue;
      }
      if (s != NATS_OK || !m) {
        if (!stopping()) fail(describe_failure(s));
        return;
      }
      heard_ = Clock::now();
      const char* status = nullptr;
      const char* reply = natsMsg_GetReply(m);
      if ((!reply || !*reply) && natsMsgHeader_Get(m, "Status", &status) == NATS_OK && status) {
        bool keep_going = on_status(m, status);
        natsMsg_Destroy(m);
        if (!keep_going) return;
        continue;
      }
      if (!on_message(m)) return;
    }
  }

 private:
  bool stopping() const { return control_->stop.is_cancelled() || sender_.reader_gone(); }

  void fail(const std::string& description) {
    (void)sender_.push_blocking(FeedItem(err(AppError::connection(description, true))), control_->stop);
  }

  std::string open_inbox() {
    pull_.reset();
    natsInbox* inbox = nullptr;
    natsStatus s = natsInbox_Create(&inbox);
    if (s != NATS_OK) return describe_failure(s);
    pull_.inbox = inbox;
    natsInbox_Destroy(inbox);
    s = natsConnection_SubscribeSync(&pull_.sub, plan_.client->nc, pull_.inbox.c_str());
    if (s != NATS_OK) return describe_failure(s);
    return request_more();
  }

  std::string request_more() {
    const std::string subject = "$JS.API.CONSUMER.MSG.NEXT." + plan_.stream + "." + name_;
    const std::string body = "{\"batch\":" + std::to_string(kBatch) + ",\"expires\":" + std::to_string(kExpiresNs) +
                             ",\"idle_heartbeat\":" + std::to_string(kHeartbeatNs) + "}";
    natsStatus s = natsConnection_PublishRequest(plan_.client->nc, subject.c_str(), pull_.inbox.c_str(), body.data(),
                                                 static_cast<int>(body.size()));
    if (s != NATS_OK) return describe_failure(s);
    outstanding_ = kBatch;
    heard_ = Clock::now();
    return {};
  }

  // The server's word about the pull itself.
  bool on_status(natsMsg* m, const char* status) {
    if (std::strcmp(status, "100") == 0) return on_heartbeat(m);
    const char* description = nullptr;
    (void)natsMsgHeader_Get(m, "Description", &description);
    std::string d = description ? description : "";
    if (std::strcmp(status, "503") == 0 || (std::strcmp(status, "409") == 0 && d.find("Deleted") != std::string::npos))
      return remake();
    // The request expired (408), or another ended it: ask again.
    if (auto e = request_more(); !e.empty()) {
      fail(e);
      return false;
    }
    return true;
  }

  // A heartbeat names the last consumer sequence the server delivered. One
  // past what was handed over means messages were lost on the way, as when
  // the server cut the connection and the client connected again: with
  // nothing more published, no later message would show the gap.
  bool on_heartbeat(natsMsg* m) {
    const char* last = nullptr;
    if (natsMsgHeader_Get(m, "Nats-Last-Consumer", &last) != NATS_OK || !last) return true;
    std::uint64_t delivered = 0;
    auto [end, ec] = std::from_chars(last, last + std::strlen(last), delivered);
    if (ec != std::errc() || *end != '\0' || delivered == last_cseq_) return true;
    return remake();
  }

  bool on_message(natsMsg* m) {
    jsMsgMetaData* meta = nullptr;
    natsStatus s = natsMsg_GetMetaData(&meta, m);
    if (s != NATS_OK) {
      std::string e = describe_failure(s);
      natsMsg_Destroy(m);
      fail(e);
      return false;
    }
    const std::uint64_t cseq = meta->Sequence.Consumer, sseq = meta->Sequence.Stream;
    const std::uint64_t pending = meta->NumPending;
    const std::int64_t stamp_ns = meta->Timestamp;
    jsMsgMetaData_Destroy(meta);
    if (cseq != last_cseq_ + 1) {
      // A message was lost between the server and here: start again after
      // the last one handed over, so that none is skipped or repeated.
      natsMsg_Destroy(m);
      return remake();
    }
    last_cseq_ = cseq;
    last_sseq_ = sseq;
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    plan_.lag->store(static_cast<std::int64_t>(std::min(pending, top)), std::memory_order_relaxed);
    BrokerMessage msg;
    msg.timestamp_ms = stamp_ns / 1000000;
    msg.key = natsMsg_GetSubject(m);
    msg.headers = feed_headers(m);
    msg.body = payload_of(m);
    msg.position.value = MessagePosition::Sequence{sseq};
    natsMsg_Destroy(m);
    if (!sender_.push_blocking(FeedItem(std::move(msg)), control_->stop).ok()) return false;
    // A reader that held back does not count as a silent server.
    heard_ = Clock::now();
    if (--outstanding_ == 0) {
      if (auto e = request_more(); !e.empty()) {
        fail(e);
        return false;
      }
    }
    return true;
  }

  // Makes the consumer again from the next stream sequence; false when the
  // feed ends instead.
  bool remake() {
    if (stopping()) return false;
    (void)delete_consumer(plan_.client->js, plan_.stream, name_);
    const unsigned generation = control_->generation.load() + 1;
    control_->generation.store(generation);
    name_ = remade_consumer_name(plan_.consumer, generation);
    StartPoint start = plan_.start;
    if (last_sseq_ > 0) start = StartPoint{StartPoint::Policy::ByStartSequence, last_sseq_ + 1};
    auto made = create_consumer(plan_.client->js, plan_.stream, name_, plan_.subject, start);
    if (!made.ok()) {
      fail(made.error());
      return false;
    }
    plan_.start = start;
    last_cseq_ = 0;
    if (auto e = open_inbox(); !e.empty()) {
      fail(e);
      return false;
    }
    return true;
  }

  StreamFeedPlan plan_;
  FeedSender sender_;
  std::shared_ptr<FeedControl> control_;
  std::string name_;
  Pull pull_;
  int outstanding_ = 0;
  std::uint64_t last_cseq_ = 0;
  std::uint64_t last_sseq_ = 0;
  Clock::time_point heard_ = Clock::now();
};

}  // namespace

void stream_feed_loop(std::stop_token stop, StreamFeedPlan plan, FeedSender sender,
                      std::shared_ptr<FeedControl> control) {
  std::stop_callback on_stop(stop, [control] { control->stop.cancel(); });
  StreamReader reader(std::move(plan), sender, control);
  reader.run();
  // The reader sees the end at once; the pull goes with the reader
  // afterwards, since ending it safely may wait for the server's answer to a
  // flush.
  sender.finish();
}

}  // namespace qv::brokers::nats
