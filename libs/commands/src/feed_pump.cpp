#include "qv/commands/feed_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <vector>

#include "qv/commands/channels.h"
#include "qv/commands/messages.h"
#include "qv/commands/feed_render.h"
#include "qv/core/describe.h"
#include "qv/runtime/cancel.h"
#include "qv/shell/command_sink.h"

namespace qv::commands {

namespace asio = boost::asio;
namespace text = broker_text;

ChannelFeedSink::ChannelFeedSink(std::shared_ptr<shell::Channel> channel) : channel_(std::move(channel)) {}

ChannelFeedSink::~ChannelFeedSink() {
  if (channel_) channel_->end();
}

asio::awaitable<Result<void, AppError>> ChannelFeedSink::send_text(std::string& message) {
  for (;;) {
    if (channel_->try_send_text(message)) co_return Result<void, AppError>{};
    if (channel_->closed() || channel_->refusal()) co_return err(channel_failure(*channel_, text::kFeedChannelPrefix));
    // Room in the window's queue, or the window gone, wakes us; no thread
    // waits meanwhile.
    rt::CancelSignal writable;
    channel_->when_writable([writable] { writable.cancel(); });
    co_await writable.wait();
  }
}

asio::awaitable<Result<void, AppError>> ChannelFeedSink::send(FeedChunk chunk) {
  for (std::string& message : feed_chunk_texts(chunk, kFeedTextBytes)) {
    auto sent = co_await send_text(message);
    if (sent) continue;
    // A message too large for the window's socket ends the feed with the
    // sentence that says so, on the channel that goes on.
    if (const auto* batch = std::get_if<FeedChunk::Messages>(&chunk.value); batch && channel_->refusal()) {
      std::string end = feed_chunk_text(FeedChunk{FeedEnd{batch->subscription_id, FeedStop::Failed, sent.error()}});
      (void)co_await send_text(end);
    }
    co_return sent;
  }
  co_return Result<void, AppError>{};
}

namespace {

// Fires `deadline` when the clock reaches `at`, unless `stop` fires first.
asio::awaitable<void> fire_at(rt::Clock& clock, rt::Clock::SteadyTime at, rt::CancelSignal stop,
                              rt::CancelSignal deadline) {
  if (co_await clock.sleep_until(at, stop)) deadline.cancel();
}

// One batch's deadline, fixed at its first message. The timer is started
// only when the pump has to wait for more, so a busy feed whose batches fill
// at once never sets one; it is stopped when the batch closes.
class BatchDeadline {
 public:
  explicit BatchDeadline(rt::Clock& clock) : clock_(clock), at_(clock.steady_now() + kFeedBatchWindow) {}
  ~BatchDeadline() { stop_.cancel(); }
  BatchDeadline(const BatchDeadline&) = delete;
  BatchDeadline& operator=(const BatchDeadline&) = delete;

  bool passed() const { return fired_.is_cancelled() || clock_.steady_now() >= at_; }
  // The signal that fires at the deadline, its timer started on first use.
  const rt::CancelSignal& armed(const asio::any_io_executor& ex) {
    if (!armed_) {
      armed_ = true;
      asio::co_spawn(ex, fire_at(clock_, at_, stop_, fired_), asio::detached);
    }
    return fired_;
  }
  const rt::CancelSignal& fired() const { return fired_; }

 private:
  rt::Clock& clock_;
  rt::Clock::SteadyTime at_;
  bool armed_ = false;
  rt::CancelSignal stop_;
  rt::CancelSignal fired_;
};

// A wait the task's abort cut short: the feed yields nothing of its own
// that says Cancelled.
bool aborted(const brokers::FeedItem& item) {
  return !item.ok() && std::holds_alternative<AppError::Cancelled>(item.error().value);
}

// How the feed finished: it ended, or it yielded an error.
struct Outcome {
  std::optional<AppError> error;
};

}  // namespace

asio::awaitable<void> run_feed_pump(FeedTask task, rt::Clock& clock) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<Outcome> outcome;
  while (!outcome) {
    // Gathering: the first item waits without a limit.
    std::vector<brokers::BrokerMessage> batch;
    batch.reserve(kFeedBatchLimit);
    auto first = co_await task.feed.next();
    // Aborted: the task stops at once, without a chunk.
    if (first && aborted(*first)) co_return;
    if (!first) {
      outcome = Outcome{};
    } else if (!first->ok()) {
      outcome = Outcome{std::move(*first).error()};
    } else {
      batch.push_back(std::move(**first));
      BatchDeadline deadline(clock);
      while (batch.size() < kFeedBatchLimit) {
        std::optional<brokers::FeedItem> item = task.feed.try_next();
        if (!item) {
          if (task.feed.ended()) {
            outcome = Outcome{};
            break;
          }
          if (deadline.passed()) break;
          item = co_await task.feed.next(deadline.armed(ex));
          if (!item) {
            outcome = Outcome{};
            break;
          }
          // A wait cut short by the deadline took nothing.
          if (aborted(*item)) {
            if (!deadline.fired().is_cancelled()) co_return;
            break;
          }
        }
        if (!item->ok()) {
          outcome = Outcome{std::move(*item).error()};
          break;
        }
        batch.push_back(std::move(**item));
      }
    }
    // Flushing.
    if (batch.empty()) break;
    auto rendered = co_await render_feed_messages(std::move(batch), *task.schema_cache);
    auto sent = co_await task.sink->send(FeedChunk{FeedBatch{task.subscription_id, std::move(rendered)}});
    if (!sent) {
      // The window is gone: nobody would read another chunk.
      if (task.connection) co_await task.connection->unsubscribe(task.subscription_id);
      co_return;
    }
  }
  // Ending.
  FeedEnd end{task.subscription_id, FeedStop::Failed, std::nullopt};
  if (outcome && outcome->error) {
    end.error = std::move(outcome->error);
  } else if (auto why = task.stop_mark.reason()) {
    end.stop = *why;
  } else {
    end.error = AppError::internal(std::string(text::kEndedByItself));
  }
  (void)co_await task.sink->send(FeedChunk{std::move(end)});
}

}  // namespace qv::commands
