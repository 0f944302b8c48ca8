// A feed: the bounded stream of one subscription's messages, from the back
// end's reading loop (the producer, on a thread of its own or a task) to the
// feed task of the broker commands (the reader).
//
// A feed holds at most kFeedCapacity items and at most kFeedByteBudget bytes
// of bodies; a producer that would pass either bound waits until the reader
// has taken enough. One message larger than the whole budget still passes,
// alone, once the feed is empty, so that no body can wedge a feed.
//
// Items come out in the order they went in. There is no end item: the feed
// ends once its producers finish (finish(), or the last FeedSender copy is
// destroyed) and the reader has taken what was queued. Dropping the Feed
// tells the producers that nobody reads: their waits answer closed, later
// pushes answer closed, and stopped() fires.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "qv/core/error.h"
#include "qv/core/result.h"
#include "qv/brokers/message.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/errors.h"

namespace qv::brokers {

inline constexpr std::size_t kFeedCapacity = 256;
inline constexpr std::size_t kFeedByteBudget = std::size_t{64} << 20;  // 64 MiB of bodies

// Where a feed starts reading. The console's words after --from: "live",
// "earliest", "last:<n>", "offset:<n>".
struct FeedStart {
  struct Live {
    friend bool operator==(const Live&, const Live&) = default;
  };
  struct Earliest {
    friend bool operator==(const Earliest&, const Earliest&) = default;
  };
  struct Last {  // the last n messages, then live
    std::uint32_t count = 0;
    friend bool operator==(const Last&, const Last&) = default;
  };
  struct Offset {  // a Kafka offset or a JetStream sequence
    std::uint64_t offset = 0;
    friend bool operator==(const Offset&, const Offset&) = default;
  };
  std::variant<Live, Earliest, Last, Offset> value = Live{};
  friend bool operator==(const FeedStart&, const FeedStart&) = default;
};

// One item of a feed: a message, or an error the back end met (the feed may
// go on after it or end; that is the back end's).
using FeedItem = Result<BrokerMessage, AppError>;

// What an item weighs against the byte budget: its body's length (an error
// or a deletion weighs nothing).
std::size_t feed_bytes(const FeedItem& item);

// What push_run_blocking queued: the first `queued` items went in, in
// order; `status` says why the rest did not (closed or cancelled, as for
// push_blocking), or is ok when all went in.
struct FeedRunPushed {
  std::size_t queued = 0;
  Result<void, rt::WaitError> status;
};

// A producer that can also make items on the reader's own thread. A reader
// that finds the feed empty asks `pull` for what is ready now before it
// waits, so that a reader faster than a producer thread reads without a
// hand-over between threads (a wake and a switch per run); only when `pull`
// found nothing does it wait, and `reader_waits` is told, after the feed's
// lock is released, so that the producer's own thread takes over.
//
// Both run on the reader's thread, which may be an io_context thread: they
// never block and push only what fits now (try_push, try_push_run). The
// producer keeps its own order between its thread and the reader's.
struct FeedRefill {
  std::function<void()> pull;
  std::function<void()> reader_waits;
};

namespace detail {
struct FeedCore;
struct SenderHold;
}  // namespace detail

// The reader's end. Move-only. A default-constructed Feed has ended.
class Feed {
 public:
  Feed() = default;
  explicit Feed(std::shared_ptr<detail::FeedCore> core);
  Feed(Feed&&) noexcept = default;
  Feed& operator=(Feed&& other) noexcept;
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  // Tells the producers that nobody reads.
  ~Feed();

  // The next item, or none once the feed has ended and nothing is left. A
  // wait cancelled (by `cancel` or through Asio) answers an item holding
  // AppError Cancelled and takes nothing: the feed goes on as it was.
  boost::asio::awaitable<std::optional<FeedItem>> next(rt::CancelSignal cancel = rt::CancelSignal::none());
  // The same, blocking the calling thread (never an io_context thread).
  std::optional<FeedItem> next_blocking(const rt::CancelSignal& cancel = rt::CancelSignal::none());
  // An item queued now, or none (whether the feed ended or is only empty:
  // ask ended()).
  std::optional<FeedItem> try_next();

  // The producers have finished and nothing is left to take.
  bool ended() const;
  std::size_t queued_items() const;
  std::size_t queued_bytes() const;

 private:
  std::shared_ptr<detail::FeedCore> core_;
};

// The producers' end, a handle: its operations are const. Copyable: copies share one feed (a Kafka feed has one
// reading loop per partition). Every operation is thread-safe. The feed
// ends for the reader when finish() is called on any copy, or when the last
// copy is destroyed, so a loop that dies cannot leave its reader waiting.
class FeedSender {
 public:
  FeedSender() = default;  // sends nowhere: every push answers closed
  explicit FeedSender(std::shared_ptr<detail::FeedCore> core);

  // Queues the item, waiting while the feed is full (items or bytes).
  // closed: the reader dropped the feed, or it was finished (the item is
  // dropped); cancelled: `cancel` fired first (the item is dropped).
  // push_blocking is for a feed's own thread, never an io_context thread.
  Result<void, rt::WaitError> push_blocking(FeedItem item,
                                            const rt::CancelSignal& cancel = rt::CancelSignal::none()) const;
  boost::asio::awaitable<Result<void, rt::WaitError>> push(FeedItem item,
                                                           rt::CancelSignal cancel = rt::CancelSignal::none()) const;
  // Queues the items in order, as push_blocking would one after another,
  // but as many as fit under one lock and with one wake of a waiting
  // reader, which is most of a hand-over's cost. Waits, as push_blocking
  // does, while the feed is full; the bounds hold within the run. Every item
  // may be moved from: those not queued when the feed closes or `cancel`
  // fires are dropped. For a feed's own thread only.
  FeedRunPushed push_run_blocking(std::span<FeedItem> items,
                                  const rt::CancelSignal& cancel = rt::CancelSignal::none()) const;
  // Queues the item when it fits now; false (item untouched) when the feed
  // is full or closed.
  bool try_push(FeedItem& item) const;
  // Queues items from the front of the run while they fit now, under one
  // lock; answers how many went in (those are moved from; the rest are
  // untouched). Never waits: for a producer on the reader's thread.
  std::size_t try_push_run(std::span<FeedItem> items) const;

  // Lets the reader make items itself through `refill` (see FeedRefill).
  // Dropped once the feed ends, so that it holds nothing of the producer's
  // past its loop.
  void set_refill(FeedRefill refill) const;
  // A reader waits on the empty feed now.
  bool reader_waiting() const;

  // No more items: the reader takes what is queued and then sees the end.
  // Waiting pushes answer closed. Idempotent.
  void finish() const;

  // The reader dropped the feed.
  bool reader_gone() const;
  // Fires once the feed can take no more: the reader dropped it, or a
  // producer finished it. A loop watches it (is_cancelled, on_cancel to
  // wake a client library's own wait, or as the cancel of its pushes).
  rt::CancelSignal stopped() const;

 private:
  std::shared_ptr<detail::FeedCore> core_;
  std::shared_ptr<detail::SenderHold> hold_;
};

struct FeedPair {
  Feed feed;
  FeedSender sender;
};
FeedPair make_feed(std::size_t capacity = kFeedCapacity, std::size_t byte_budget = kFeedByteBudget);

// A feed's reading loop on a thread of its own (never the shared blocking
// pool, which a subscription that never ends would hold for ever). The
// thread is named for the feed and receives a stop token.
//
// stop() asks the loop to end and does not wait; join() waits for it (a
// blocking call: from a coroutine, run it on the blocking pool). The
// destructor stops and joins, except on the loop's own thread, where it
// detaches.
class FeedThread {
 public:
  FeedThread() = default;
  FeedThread(std::string name, std::function<void(std::stop_token)> loop);
  FeedThread(FeedThread&&) noexcept = default;
  FeedThread& operator=(FeedThread&& other) noexcept;
  ~FeedThread();

  void stop();
  void join();
  // The loop has returned (or never started).
  bool finished() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::jthread thread_;
};

}  // namespace qv::brokers
