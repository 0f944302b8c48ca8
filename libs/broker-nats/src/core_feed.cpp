// A core NATS feed: what is published to the subject from now on, with no
// position and no stamp, for nothing is kept.
#include <chrono>

#include "feed_loops.h"

namespace qv::brokers::nats {

namespace {
// How long one wait for a message lasts before the loop looks whether it
// has been stopped or its reader has gone.
constexpr std::int64_t kPollMs = 200;
}  // namespace

void core_feed_loop(std::stop_token stop, std::shared_ptr<NatsClient> client, natsSubscription* subscription,
                    FeedSender sender, std::shared_ptr<FeedControl> control) {
  std::stop_callback on_stop(stop, [control] { control->stop.cancel(); });
  while (!control->stop.is_cancelled() && !sender.reader_gone()) {
    natsMsg* m = nullptr;
    natsStatus s = natsSubscription_NextMsg(&m, subscription, kPollMs);
    if (s == NATS_TIMEOUT) continue;
    // The client dropped what came while its queue was full: the reader is
    // told so by the connection's capabilities (slow consumer drops), and
    // the subscription still delivers, so the feed goes on.
    if (s == NATS_SLOW_CONSUMER) continue;
    // Anything else (the subscription or the connection ended) ends the feed.
    if (s != NATS_OK || !m) break;
    BrokerMessage msg;
    msg.key = natsMsg_GetSubject(m);
    msg.headers = feed_headers(m);
    msg.body = payload_of(m);
    msg.position.value = MessagePosition::Unpositioned{};
    natsMsg_Destroy(m);
    if (!sender.push_blocking(FeedItem(std::move(msg)), control->stop).ok()) break;
  }
  // The reader sees the end at once; the subscription goes afterwards, since
  // ending it safely may wait for the server's answer to a flush.
  sender.finish();
  client->end_subscription(subscription);
}

}  // namespace qv::brokers::nats
