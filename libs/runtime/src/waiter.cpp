#include "qv/runtime/detail/waiter.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <map>
#include <mutex>

#include "qv/runtime/cancel.h"
#include "qv/runtime/errors.h"
#include "qv/runtime/fault.h"

namespace asio = boost::asio;

namespace qv::rt {

std::string_view to_text(WaitError e) noexcept {
  switch (e) {
    case WaitError::cancelled: return "the wait was cancelled";
    case WaitError::closed: return "the other side has gone";
  }
  return "the wait failed";
}

std::string_view TaskError::text() const noexcept {
  return kind == Kind::cancelled ? task_cancelled_text : task_panicked_text;
}

namespace detail {

// Resumes a suspended coroutine: posts its completion handler to the
// handler's own executor, keeping that executor's work count up meanwhile.
struct Resume {
  virtual ~Resume() = default;
  virtual void operator()(bool woken) = 0;
};

template <class Handler>
struct ResumeOf final : Resume {
  explicit ResumeOf(Handler&& h)
      : work(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
        handler(std::move(h)) {}
  void operator()(bool woken) override {
    auto ex = work;
    asio::post(ex, [h = std::move(handler), woken]() mutable { std::move(h)(woken); });
  }
  decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                        asio::execution::outstanding_work.tracked)) work;
  Handler handler;
};

class Waiter : public std::enable_shared_from_this<Waiter> {
 public:
  enum class State { pending, woken, cancelled };

  bool complete(State s) {
    std::unique_ptr<Resume> resume;
    {
      std::lock_guard l(m_);
      if (state_ != State::pending) return false;
      state_ = s;
      resume = std::move(resume_);
    }
    // After the unlock: a thread woken under the lock would only block again
    // on it. The caller's pointer keeps this waiter alive meanwhile.
    cv_.notify_all();
    if (resume) (*resume)(s == State::woken);
    return true;
  }

  template <class Handler>
  void install(Handler&& h) {
    // The cancellation handler goes in first, while this coroutine alone can
    // touch its slot; it holds the waiter weakly and outlives it harmlessly.
    auto slot = asio::get_associated_cancellation_slot(h);
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](asio::cancellation_type t) {
        if (t == asio::cancellation_type::none) return;
        if (auto self = weak.lock()) self->complete(State::cancelled);
      });
    }
    auto resume = std::make_unique<ResumeOf<std::decay_t<Handler>>>(std::move(h));
    State s;
    {
      std::lock_guard l(m_);
      s = state_;
      if (s == State::pending) {
        resume_ = std::move(resume);
        return;
      }
    }
    (*resume)(s == State::woken);
  }

  bool completed() {
    std::lock_guard l(m_);
    return state_ != State::pending;
  }

  bool wait_blocking() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return state_ != State::pending; });
    return state_ == State::woken;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  State state_ = State::pending;
  std::unique_ptr<Resume> resume_;
};

WaiterPtr make_waiter() { return std::make_shared<Waiter>(); }
bool wake(const WaiterPtr& w) { return w->complete(Waiter::State::woken); }
bool cancel_waiter(const WaiterPtr& w) { return w->complete(Waiter::State::cancelled); }
bool is_completed(const WaiterPtr& w) { return w->completed(); }

asio::awaitable<void> cancellation_point() { co_return; }

asio::awaitable<bool> wait_async(WaiterPtr w, CancelSignal cancel) {
  auto reg = cancel.on_cancel([w] { w->complete(Waiter::State::cancelled); });
  // The frame keeps the waiter alive; the initiation only borrows it. (Kept
  // free of owning captures and of co_return inside try blocks, which GCC 12
  // coroutines have been seen to mishandle.)
  Waiter* waiter = w.get();
  bool woken = false;
  std::exception_ptr refused;
  try {
    woken = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [waiter](auto handler) { waiter->install(std::move(handler)); }, asio::use_awaitable);
  } catch (...) {
    refused = std::current_exception();
  }
  if (refused) {
    // The await was refused before it began (the coroutine had been cancelled
    // through Asio). A wake that came first still counts.
    if (!cancel_waiter(w)) co_return true;
    std::rethrow_exception(refused);
  }
  co_return woken;
}

bool wait_blocking(const WaiterPtr& w, const CancelSignal& cancel) {
  auto reg = cancel.on_cancel([w] { w->complete(Waiter::State::cancelled); });
  return w->wait_blocking();
}

// ---- CancelSignal ------------------------------------------------------------

struct CancelState {
  std::atomic<bool> fired{false};
  std::mutex m;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  CancelSignal::Registration parent_link;
};

}  // namespace detail

CancelSignal::CancelSignal() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSignal::cancel() const {
  if (!state_) return;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard l(state_->m);
    if (state_->fired.load(std::memory_order_relaxed)) return;
    state_->fired.store(true, std::memory_order_release);
    callbacks.swap(state_->callbacks);
  }
  for (auto& [id, fn] : callbacks) {
    try {
      fn();
    } catch (...) {
      report_fault(std::current_exception());
    }
  }
}

bool CancelSignal::is_cancelled() const noexcept { return state_ && state_->fired.load(std::memory_order_acquire); }

CancelSignal CancelSignal::child() const {
  CancelSignal c;
  if (!state_) return c;
  std::weak_ptr<detail::CancelState> weak = c.state_;
  auto link = on_cancel([weak] {
    if (auto s = weak.lock()) CancelSignal(std::move(s)).cancel();
  });
  std::lock_guard l(c.state_->m);
  c.state_->parent_link = std::move(link);
  return c;
}

CancelSignal::Registration CancelSignal::on_cancel(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard l(state_->m);
    if (!state_->fired.load(std::memory_order_relaxed)) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Registration(state_, id);
    }
  }
  fn();
  return {};
}

CancelSignal::Registration::Registration(Registration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

CancelSignal::Registration& CancelSignal::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    reset();
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelSignal::Registration::~Registration() { reset(); }

void CancelSignal::Registration::reset() noexcept {
  if (auto s = state_.lock()) {
    std::function<void()> dropped;  // destroyed outside the lock
    {
      std::lock_guard l(s->m);
      auto it = s->callbacks.find(id_);
      if (it != s->callbacks.end()) {
        dropped = std::move(it->second);
        s->callbacks.erase(it);
      }
    }
  }
  state_.reset();
  id_ = 0;
}

namespace {
// Holds its own copy of the signal: the awaitable may start after the
// CancelSignal it came from is gone.
asio::awaitable<bool> wait_for_signal(CancelSignal s) {
  auto w = detail::make_waiter();
  auto reg = s.on_cancel([w] { detail::wake(w); });
  co_return co_await detail::wait_async(w, CancelSignal::none());
}
}  // namespace

asio::awaitable<bool> CancelSignal::wait() const { return wait_for_signal(*this); }

}  // namespace qv::rt
