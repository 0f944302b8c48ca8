// The feed task of one tail: it reads the Feed the broker connection
// answered, gathers its messages into batches (at most kFeedBatchLimit, or
// whatever arrived within kFeedBatchWindow after a batch's first message),
// renders each batch and sends it on the window's channel, and when the feed
// ends sends one last chunk that says why.
//
// The pump waits for each send to be taken before it reads on, and the
// channel's sink waits for room in the window's bounded send queue, so a
// window that does not keep up holds back the pump, the back end's bounded
// feed and, behind it, the broker's fetching; nothing piles up here.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "qv/brokers/connection.h"
#include "qv/brokers/feed.h"
#include "qv/brokers/registry.h"
#include "qv/brokers/schema_registry.h"
#include "qv/driver/chunks.h"
#include "qv/core/error.h"
#include "qv/core/feed.h"
#include "qv/core/ids.h"
#include "qv/core/result.h"
#include "qv/runtime/clock.h"

namespace qv::shell {
class Channel;
}

namespace qv::commands {

inline constexpr std::size_t kFeedBatchLimit = 64;
// The bytes a batch's text may pass before the rest of it goes as another
// batch: the bound of a result's chunk, far below what a window's socket
// holds.
inline constexpr std::size_t kFeedTextBytes = driver::kChunkWireBytes;
inline constexpr std::chrono::milliseconds kFeedBatchWindow{100};

// The outlet of a feed or a get.
class FeedSink {
 public:
  virtual ~FeedSink() = default;
  // Completes once the chunk is taken; an error means the window is gone.
  virtual boost::asio::awaitable<Result<void, AppError>> send(FeedChunk chunk) = 0;
};

// A sink over a window's channel: each chunk as one JSON message, written
// once (a batch past kFeedTextBytes as several). A send waits, without
// holding a thread, while the window's send queue is full; a closed channel
// answers Internal "feed channel: ...", and so does a message too large for
// the window's socket, after a last chunk that ends the feed with it. The
// channel is ended when the sink is let go, so that the window (and a caller
// waiting for every channel to end) knows nothing more comes.
class ChannelFeedSink final : public FeedSink {
 public:
  explicit ChannelFeedSink(std::shared_ptr<shell::Channel> channel);
  ~ChannelFeedSink() override;
  boost::asio::awaitable<Result<void, AppError>> send(FeedChunk chunk) override;

 private:
  boost::asio::awaitable<Result<void, AppError>> send_text(std::string& message);
  std::shared_ptr<shell::Channel> channel_;
};

// The JSON text of a chunk as it crosses the channel.
std::string feed_chunk_text(const FeedChunk& chunk);
// The same, a batch written as several batches of its feed, in order, a
// new one begun once a text passes `bound` bytes (each holds one message at
// least).
std::vector<std::string> feed_chunk_texts(const FeedChunk& chunk, std::size_t bound);

struct FeedTask {
  SubscriptionId subscription_id;
  brokers::Feed feed;
  std::shared_ptr<FeedSink> sink;
  brokers::FeedStopMark stop_mark;
  // Used only to unsubscribe when the window has gone.
  std::shared_ptr<brokers::BrokerConnection> connection;
  std::shared_ptr<brokers::SchemaCache> schema_cache;
};

// The body of the feed task; ends on its own. `clock` times the batches.
boost::asio::awaitable<void> run_feed_pump(FeedTask task, rt::Clock& clock);

}  // namespace qv::commands
