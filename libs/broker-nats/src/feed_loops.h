// The reading loops of NATS feeds, each on a thread of its own, and what a
// JetStream feed needs to make its consumer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "qv/broker-nats/start_point.h"
#include "qv/brokers/feed.h"
#include "qv/brokers/message.h"
#include "qv/runtime/cancel.h"

namespace qv::brokers::nats {

// Shared by a feed's loop and the connection's record of it.
struct FeedControl {
  // Fired to stop the loop; also the cancel of its waits for room in the feed.
  rt::CancelSignal stop;
  // How many times the loop made its consumer again (its name then carries
  // the number), so that stopping the feed knows which consumers to delete.
  std::atomic<unsigned> generation{0};
};

// A relaxed counter of what the consumer still has to deliver; -1 until the
// server has said.
using LagCell = std::shared_ptr<std::atomic<std::int64_t>>;

// Makes the feed's consumer: in memory, one replica, no acknowledgements,
// filtered to the subject, gone 30 s after nobody asks for its messages.
// Blocking; answers the client's description of a failure.
Result<void, std::string> create_consumer(jsCtx* js, const std::string& stream, const std::string& name,
                                          const std::string& subject, const StartPoint& start);

// How many messages on `subject` the stream holds from sequence `from` on:
// what a consumer filtered to the subject and starting there has pending,
// asked of a consumer made for the question and deleted after it. Blocking;
// answers the client's description of a failure.
Result<std::uint64_t, std::string> pending_from(jsCtx* js, const std::string& stream, const std::string& subject,
                                                std::uint64_t from);

// Best-effort deletion with a short time-out; true when the server said yes.
bool delete_consumer(jsCtx* js, const std::string& stream, const std::string& name);

struct StreamFeedPlan {
  std::shared_ptr<NatsClient> client;
  std::string stream;
  std::string subject;
  std::string consumer;  // the first consumer, already made
  StartPoint start;
  LagCell lag;
};

// Pulls the consumer batch by batch and hands each message over; makes the
// consumer again, from the next sequence, when it is lost, skips a sequence
// or stops sending heartbeats. A failure is the feed's last item.
void stream_feed_loop(std::stop_token stop, StreamFeedPlan plan, FeedSender sender,
                      std::shared_ptr<FeedControl> control);

// Hands over what a core subscription receives until it ends; owns it.
void core_feed_loop(std::stop_token stop, std::shared_ptr<NatsClient> client, natsSubscription* subscription,
                    FeedSender sender, std::shared_ptr<FeedControl> control);

// A message's payload; empty, never none, for an empty one.
std::string payload_of(natsMsg* msg);

// A message's headers as (name, value) pairs, a name once per value.
std::vector<std::pair<std::string, std::string>> feed_headers(natsMsg* msg);

}  // namespace qv::brokers::nats
