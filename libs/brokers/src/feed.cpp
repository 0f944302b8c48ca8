#include "qv/brokers/feed.h"

#include <deque>
#include <mutex>
#include <span>

#include "qv/runtime/detail/waiter.h"
#include "qv/runtime/fault.h"

namespace qv::brokers {

namespace rd = qv::rt::detail;
using boost::asio::awaitable;

std::size_t feed_bytes(const FeedItem& item) {
  if (!item.ok() || !item->body) return 0;
  return item->body->size();
}

namespace detail {

// Everything the two ends and their waiters share. A waiting producer holds
// its item until a reader makes room and moves it into the queue; a waiting
// reader is handed the next item directly. The first completion of a waiter
// wins, so a wake lost to a cancellation passes the gift to the next one.
struct FeedCore {
  FeedCore(std::size_t c, std::size_t b) : capacity(c), budget(b) {}

  struct Pusher {
    rd::WaiterPtr w = rd::make_waiter();
    std::optional<FeedItem> item;
    std::size_t weight = 0;
  };
  struct Reader {
    rd::WaiterPtr w = rd::make_waiter();
    std::optional<FeedItem> item;
  };
  using PushStep = std::variant<Result<void, rt::WaitError>, std::shared_ptr<Pusher>>;
  // A taken item, the end (none), a cancelled wait, or a waiter to wait on.
  struct RecvNow {
    std::optional<FeedItem> item;
  };
  // The feed is empty and the producer can make items on this thread: ask
  // it, then look again.
  struct RefillFirst {
    std::shared_ptr<const FeedRefill> refill;
  };
  using RecvStep = std::variant<RecvNow, rt::WaitError, std::shared_ptr<Reader>, RefillFirst>;

  // Under m. An empty queue takes anything, so one body larger than the
  // whole budget still passes, alone.
  bool fits(std::size_t weight) const {
    if (items.empty()) return true;
    return items.size() < capacity && bytes + weight <= budget;
  }

  // Under m: to the first live waiting reader, else queued. The item is in
  // the reader's hands before the wake, so that a woken reader takes it
  // without the lock, which the producer may still hold for the rest of a
  // run; a wake lost to a cancellation takes it back.
  void deliver(FeedItem& v, std::size_t weight) {
    while (!readers.empty()) {
      auto r = std::move(readers.front());
      readers.pop_front();
      r->item.emplace(std::move(v));
      if (rd::wake(r->w)) return;
      v = std::move(*r->item);
      r->item.reset();
    }
    bytes += weight;
    items.push_back(std::move(v));
  }

  // Under m: the front item, then the waiting producers whose items now fit,
  // in the order they came.
  FeedItem take_front() {
    FeedItem v = std::move(items.front());
    items.pop_front();
    bytes -= feed_bytes(v);
    while (!pushers.empty()) {
      auto& p = pushers.front();
      if (!fits(p->weight)) break;
      auto taken = std::move(p);
      pushers.pop_front();
      if (rd::wake(taken->w)) {
        bytes += taken->weight;
        items.push_back(std::move(*taken->item));
        taken->item.reset();
      }
    }
    return v;
  }

  // Under m: whether the item goes in now (to a waiting reader or the
  // queue) rather than behind the waiting producers.
  bool takes_now(std::size_t weight) const { return !readers.empty() || (pushers.empty() && fits(weight)); }

  // Queues items from `next` on while they fit, under one lock, so that a
  // run wakes a waiting reader once; the first that does not fit waits as a
  // producer (returned), and `next` is past it.
  PushStep begin_push_run(std::span<FeedItem> run, std::size_t& next, const rt::CancelSignal& cancel) {
    std::lock_guard l(m);
    if (finished || reader_gone) return Result<void, rt::WaitError>(err(rt::WaitError::closed));
    if (cancel.is_cancelled()) return Result<void, rt::WaitError>(err(rt::WaitError::cancelled));
    for (; next < run.size(); ++next) {
      const std::size_t weight = feed_bytes(run[next]);
      if (takes_now(weight)) {
        deliver(run[next], weight);
        continue;
      }
      auto node = std::make_shared<Pusher>();
      node->item.emplace(std::move(run[next]));
      node->weight = weight;
      pushers.push_back(node);
      ++next;
      return node;
    }
    return Result<void, rt::WaitError>{};
  }

  PushStep begin_push(FeedItem v, const rt::CancelSignal& cancel) {
    std::lock_guard l(m);
    if (finished || reader_gone) return Result<void, rt::WaitError>(err(rt::WaitError::closed));
    if (cancel.is_cancelled()) return Result<void, rt::WaitError>(err(rt::WaitError::cancelled));
    const std::size_t weight = feed_bytes(v);
    if (takes_now(weight)) {
      deliver(v, weight);
      return Result<void, rt::WaitError>{};
    }
    auto node = std::make_shared<Pusher>();
    node->item.emplace(std::move(v));
    node->weight = weight;
    pushers.push_back(node);
    return node;
  }

  Result<void, rt::WaitError> finish_push(const std::shared_ptr<Pusher>& node, bool woken) {
    std::lock_guard l(m);
    if (!woken) {
      std::erase(pushers, node);
      return err(rt::WaitError::cancelled);
    }
    if (node->item) {  // woken by the end, item not taken
      node->item.reset();
      return err(rt::WaitError::closed);
    }
    return {};
  }

  bool try_push(FeedItem& v) {
    std::lock_guard l(m);
    if (finished || reader_gone) return false;
    const std::size_t weight = feed_bytes(v);
    if (!takes_now(weight)) return false;
    deliver(v, weight);
    return true;
  }

  std::size_t try_push_run(std::span<FeedItem> run) {
    std::lock_guard l(m);
    if (finished || reader_gone) return 0;
    std::size_t queued = 0;
    for (; queued < run.size(); ++queued) {
      const std::size_t weight = feed_bytes(run[queued]);
      if (!takes_now(weight)) break;
      deliver(run[queued], weight);
    }
    return queued;
  }

  // With `may_refill`, an empty feed whose producer can make items on the
  // reader's thread answers RefillFirst rather than a waiter. A waiter
  // registered while there is a refill gets it in `waits`, to be told
  // after the lock is released.
  RecvStep begin_recv(const rt::CancelSignal& cancel, bool may_refill, std::shared_ptr<const FeedRefill>& waits) {
    std::lock_guard l(m);
    if (cancel.is_cancelled()) return rt::WaitError::cancelled;
    if (!items.empty()) return RecvNow{take_front()};
    if (finished) return RecvNow{};
    if (may_refill && refill) return RefillFirst{refill};
    auto node = std::make_shared<Reader>();
    readers.push_back(node);
    waits = refill;
    return node;
  }

  // begin_recv, with the producer asked first when the feed is empty: the
  // pull runs outside the lock, then the feed is looked at once more.
  RecvStep begin_recv_or_refill(const rt::CancelSignal& cancel, std::shared_ptr<const FeedRefill>& waits) {
    auto step = begin_recv(cancel, true, waits);
    if (auto* first = std::get_if<RefillFirst>(&step)) {
      first->refill->pull();
      step = begin_recv(cancel, false, waits);
    }
    return step;
  }

  // The refill to ask when the feed is empty and still open, else none.
  std::shared_ptr<const FeedRefill> refill_for_empty() {
    std::lock_guard l(m);
    if (finished || !items.empty()) return nullptr;
    return refill;
  }

  std::optional<FeedItem> finish_recv(const std::shared_ptr<Reader>& node, bool woken, bool& cancelled) {
    if (woken) {
      // Handed over before the wake, and nobody touches it after; none when
      // woken by the end.
      return std::move(node->item);
    }
    std::lock_guard l(m);
    std::erase(readers, node);
    cancelled = true;
    return std::nullopt;
  }

  std::optional<FeedItem> try_recv() {
    std::lock_guard l(m);
    if (items.empty()) return std::nullopt;
    return take_front();
  }

  // Wakes every waiter; those still holding items answer closed, readers
  // see the end once the queue is empty.
  void end(bool by_reader) {
    std::shared_ptr<const FeedRefill> dropped;
    {
      std::lock_guard l(m);
      dropped = std::move(refill);
      if (by_reader) {
        reader_gone = true;
        items.clear();
        bytes = 0;
      }
      finished = true;
      for (auto& p : pushers) rd::wake(p->w);
      for (auto& r : readers) rd::wake(r->w);
      pushers.clear();
      readers.clear();
    }
    // Outside the lock: callbacks may call into the feed.
    stopped.cancel();
  }

  const std::size_t capacity;
  const std::size_t budget;
  mutable std::mutex m;
  std::deque<FeedItem> items;
  std::size_t bytes = 0;
  bool finished = false;
  bool reader_gone = false;
  std::deque<std::shared_ptr<Pusher>> pushers;
  std::deque<std::shared_ptr<Reader>> readers;
  std::shared_ptr<const FeedRefill> refill;
  rt::CancelSignal stopped;
};

// Held by every copy of a FeedSender; the last copy to go finishes the feed.
struct SenderHold {
  explicit SenderHold(std::shared_ptr<FeedCore> c) : core(std::move(c)) {}
  ~SenderHold() { core->end(false); }
  SenderHold(const SenderHold&) = delete;
  SenderHold& operator=(const SenderHold&) = delete;
  std::shared_ptr<FeedCore> core;
};

}  // namespace detail

// ---- Feed ---------------------------------------------------------------------

Feed::Feed(std::shared_ptr<detail::FeedCore> core) : core_(std::move(core)) {}

Feed& Feed::operator=(Feed&& other) noexcept {
  if (this != &other) {
    if (core_) core_->end(true);
    core_ = std::move(other.core_);
  }
  return *this;
}

Feed::~Feed() {
  if (core_) core_->end(true);
}

awaitable<std::optional<FeedItem>> Feed::next(rt::CancelSignal cancel) {
  auto core = core_;
  if (!core) co_return std::nullopt;
  co_await rd::cancellation_point();
  std::shared_ptr<const FeedRefill> waits;
  auto step = core->begin_recv_or_refill(cancel, waits);
  if (auto* now = std::get_if<detail::FeedCore::RecvNow>(&step)) co_return std::move(now->item);
  if (std::holds_alternative<rt::WaitError>(step)) co_return FeedItem(err(AppError::cancelled()));
  auto node = std::get<std::shared_ptr<detail::FeedCore::Reader>>(std::move(step));
  if (waits && waits->reader_waits) waits->reader_waits();
  const bool woken = co_await rd::wait_async(node->w, std::move(cancel));
  bool cancelled = false;
  auto item = core->finish_recv(node, woken, cancelled);
  if (cancelled) co_return FeedItem(err(AppError::cancelled()));
  co_return item;
}

std::optional<FeedItem> Feed::next_blocking(const rt::CancelSignal& cancel) {
  auto core = core_;
  if (!core) return std::nullopt;
  std::shared_ptr<const FeedRefill> waits;
  auto step = core->begin_recv_or_refill(cancel, waits);
  if (auto* now = std::get_if<detail::FeedCore::RecvNow>(&step)) return std::move(now->item);
  if (std::holds_alternative<rt::WaitError>(step)) return FeedItem(err(AppError::cancelled()));
  auto node = std::get<std::shared_ptr<detail::FeedCore::Reader>>(std::move(step));
  if (waits && waits->reader_waits) waits->reader_waits();
  const bool woken = rd::wait_blocking(node->w, cancel);
  bool cancelled = false;
  auto item = core->finish_recv(node, woken, cancelled);
  if (cancelled) return FeedItem(err(AppError::cancelled()));
  return item;
}

std::optional<FeedItem> Feed::try_next() {
  if (!core_) return std::nullopt;
  if (auto item = core_->try_recv()) return item;
  auto refill = core_->refill_for_empty();
  if (!refill) return std::nullopt;
  refill->pull();
  return core_->try_recv();
}

bool Feed::ended() const {
  if (!core_) return true;
  std::lock_guard l(core_->m);
  return core_->finished && core_->items.empty();
}

std::size_t Feed::queued_items() const {
  if (!core_) return 0;
  std::lock_guard l(core_->m);
  return core_->items.size();
}

std::size_t Feed::queued_bytes() const {
  if (!core_) return 0;
  std::lock_guard l(core_->m);
  return core_->bytes;
}

// ---- FeedSender -----------------------------------------------------------------

FeedSender::FeedSender(std::shared_ptr<detail::FeedCore> core)
    : core_(core), hold_(std::make_shared<detail::SenderHold>(std::move(core))) {}

Result<void, rt::WaitError> FeedSender::push_blocking(FeedItem item, const rt::CancelSignal& cancel) const {
  auto core = core_;
  if (!core) return err(rt::WaitError::closed);
  auto step = core->begin_push(std::move(item), cancel);
  if (auto* done = std::get_if<Result<void, rt::WaitError>>(&step)) return std::move(*done);
  auto node = std::get<std::shared_ptr<detail::FeedCore::Pusher>>(std::move(step));
  return core->finish_push(node, rd::wait_blocking(node->w, cancel));
}

awaitable<Result<void, rt::WaitError>> FeedSender::push(FeedItem item, rt::CancelSignal cancel) const {
  auto core = core_;
  if (!core) co_return err(rt::WaitError::closed);
  co_await rd::cancellation_point();
  auto step = core->begin_push(std::move(item), cancel);
  if (auto* done = std::get_if<Result<void, rt::WaitError>>(&step)) co_return std::move(*done);
  auto node = std::get<std::shared_ptr<detail::FeedCore::Pusher>>(std::move(step));
  const bool woken = co_await rd::wait_async(node->w, std::move(cancel));
  co_return core->finish_push(node, woken);
}

FeedRunPushed FeedSender::push_run_blocking(std::span<FeedItem> items, const rt::CancelSignal& cancel) const {
  auto core = core_;
  if (!core) return FeedRunPushed{0, err(rt::WaitError::closed)};
  std::size_t next = 0;
  while (next < items.size()) {
    auto step = core->begin_push_run(items, next, cancel);
    if (auto* done = std::get_if<Result<void, rt::WaitError>>(&step)) {
      if (!*done) return FeedRunPushed{next, std::move(*done)};
      break;
    }
    auto node = std::get<std::shared_ptr<detail::FeedCore::Pusher>>(std::move(step));
    if (auto waited = core->finish_push(node, rd::wait_blocking(node->w, cancel)); !waited)
      return FeedRunPushed{next - 1, std::move(waited)};
  }
  return FeedRunPushed{items.size(), {}};
}

bool FeedSender::try_push(FeedItem& item) const { return core_ && core_->try_push(item); }

std::size_t FeedSender::try_push_run(std::span<FeedItem> items) const { return core_ ? core_->try_push_run(items) : 0; }

void FeedSender::set_refill(FeedRefill refill) const {
  if (!core_) return;
  auto kept = std::make_shared<const FeedRefill>(std::move(refill));
  std::lock_guard l(core_->m);
  // An ended feed asks nobody.
  if (!core_->finished) core_->refill = std::move(kept);
}

bool FeedSender::reader_waiting() const {
  if (!core_) return false;
  std::lock_guard l(core_->m);
  return !core_->readers.empty();
}

void FeedSender::finish() const {
  if (core_) core_->end(false);
}

bool FeedSender::reader_gone() const {
  if (!core_) return true;
  std::lock_guard l(core_->m);
  return core_->reader_gone;
}

rt::CancelSignal FeedSender::stopped() const {
  if (core_) return core_->stopped;
  rt::CancelSignal fired;
  fired.cancel();
  return fired;
}

FeedPair make_feed(std::size_t capacity, std::size_t byte_budget) {
  if (capacity == 0) throw rt::Bug("a feed needs room for at least one item");
  auto core = std::make_shared<detail::FeedCore>(capacity, byte_budget);
  return FeedPair{Feed(core), FeedSender(core)};
}

// ---- FeedThread -------------------------------------------------------------------

struct FeedThread::State {
  std::atomic<bool> finished{false};
};

FeedThread::FeedThread(std::string name, std::function<void(std::stop_token)> loop)
    : state_(std::make_shared<State>()) {
  auto state = state_;
  thread_ = std::jthread([state, name = std::move(name), loop = std::move(loop)](std::stop_token stop) {
    rt::set_thread_name(name);
    try {
      loop(stop);
    } catch (...) {
      // The boundary of the loop's thread: a fault goes no further.
      (void)rt::report_fault(std::current_exception());
    }
    state->finished.store(true);
  });
}

FeedThread& FeedThread::operator=(FeedThread&& other) noexcept {
  if (this != &other) {
    this->~FeedThread();
    new (this) FeedThread(std::move(other));
  }
  return *this;
}

FeedThread::~FeedThread() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void FeedThread::stop() {
  if (thread_.joinable()) thread_.request_stop();
}

void FeedThread::join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool FeedThread::finished() const { return !state_ || state_->finished.load(); }

}  // namespace qv::brokers
