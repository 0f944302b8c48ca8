#include "qv/runtime/runtime.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/system/system_error.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "qv/runtime/detail/waiter.h"
#include "qv/runtime/memory.h"
#include "qv/runtime/fault.h"
#include "qv/runtime/task.h"
#include "qv/runtime/messages.h"

namespace asio = boost::asio;

namespace qv::rt {

struct Runtime::Impl {
  explicit Impl(RuntimeOptions o)
      : options(o),
        io(static_cast<int>(o.worker_threads ? o.worker_threads : 1)),
        pool(o.blocking_threads ? o.blocking_threads : 1),
        statements(o.statement_threads ? o.statement_threads : 1) {}

  RuntimeOptions options;
  asio::io_context io;
  asio::thread_pool pool;
  asio::thread_pool statements;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> workers;
  std::mutex m;
  bool started = false;
  bool stopped = false;
};

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() { stop(); }

void Runtime::start() {
  std::lock_guard l(impl_->m);
  if (impl_->started || impl_->stopped) return;
  impl_->started = true;
  impl_->work.emplace(impl_->io.get_executor());
  std::size_t n = impl_->options.worker_threads ? impl_->options.worker_threads : 1;
  for (std::size_t i = 0; i < n; ++i) {
    impl_->workers.emplace_back([this, i] {
      set_thread_name("qv-io-" + std::to_string(i));
      // A handler that throws is a fault of its own; the worker carries on.
      for (;;) {
        try {
          impl_->io.run();
          return;
        } catch (...) {
          report_fault(std::current_exception());
        }
      }
    });
  }
}

void Runtime::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard l(impl_->m);
    if (impl_->stopped) return;
    for (const auto& t : impl_->workers)
      if (t.get_id() == std::this_thread::get_id()) throw Bug(msg::kRuntimeStoppedOwnWorker);
    impl_->stopped = true;
    impl_->work.reset();
    impl_->io.stop();
    workers.swap(impl_->workers);
  }
  for (auto& t : workers) t.join();
  impl_->pool.stop();
  impl_->statements.stop();
  impl_->pool.join();
  impl_->statements.join();
}

bool Runtime::running() const noexcept {
  std::lock_guard l(impl_->m);
  return impl_->started && !impl_->stopped;
}

asio::any_io_executor Runtime::executor() const { return impl_->io.get_executor(); }
// A strand's handlers run one after another, and a strand that still has
// handlers when it lets go queues itself again. Queued as a fork (the
// default), that wakes another worker every time, so a task and the tasks
// it wakes on its own strand hop from thread to thread at each hand-over.
// As a continuation it stays on the worker that was running it; a worker
// that takes one handler of several still wakes another for the rest.
asio::any_io_executor Runtime::make_strand() const {
  return asio::make_strand(asio::prefer(impl_->io.get_executor(), asio::execution::relationship.continuation));
}
asio::any_io_executor Runtime::blocking_executor() const { return impl_->pool.get_executor(); }
asio::any_io_executor Runtime::statement_executor() const { return impl_->statements.get_executor(); }
asio::io_context& Runtime::io_context() noexcept { return impl_->io; }
const RuntimeOptions& Runtime::options() const noexcept { return impl_->options; }

// ---- spawn -------------------------------------------------------------------

namespace {

bool is_asio_cancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const boost::system::system_error& se) {
    return se.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

struct SpawnState {
  asio::cancellation_signal signal;
  CancelSignal::Registration registration;
};

}  // namespace

void spawn(Runtime& rt, asio::awaitable<void> task, CancelSignal cancel) {
  if (cancel.is_cancelled()) return;
  auto strand = rt.make_strand();
  auto state = std::make_shared<SpawnState>();
  asio::co_spawn(strand, std::move(task),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) noexcept {
                   if (e && !is_asio_cancellation(e)) report_fault(e);
                 }));
  // Registered after the task was handed to its strand, so that a posted
  // cancellation always comes after the task's start. The registration ends
  // with the state, when the task has finished.
  std::weak_ptr<SpawnState> weak = state;
  state->registration = cancel.on_cancel([weak, strand] {
    asio::post(strand, [weak] {
      if (auto s = weak.lock()) s->signal.emit(asio::cancellation_type::terminal);
    });
  });
}

void spawn_over(const asio::any_io_executor& where, asio::awaitable<void> task) {
  asio::co_spawn(asio::make_strand(where), std::move(task), [](std::exception_ptr e) noexcept {
    if (e && !is_asio_cancellation(e)) report_fault(e);
  });
}

// ---- giving memory back --------------------------------------------------------

namespace {

// One trim at a time for the whole process: the allocator's arenas are the
// process's, whichever runtime asked.
std::atomic<bool> g_trim_asked{false};
std::atomic<bool> g_trim_running{false};

void trim_while_asked() {
  for (;;) {
    while (g_trim_asked.exchange(false)) (void)::malloc_trim(0);
    g_trim_running.store(false);
    // Asked again between the last trim and the flag's fall: go on unless
    // another call has started a trim of its own meanwhile.
    if (!g_trim_asked.load() || g_trim_running.exchange(true)) return;
  }
}

}  // namespace

void give_back_memory(Runtime& rt) {
  g_trim_asked.store(true);
  if (g_trim_running.exchange(true)) return;
  if (!rt.running()) {
    trim_while_asked();
    return;
  }
  asio::post(rt.blocking_executor(), [] { trim_while_asked(); });
}

// ---- run_blocking ------------------------------------------------------------

namespace detail {

namespace {
thread_local bool t_blocking_named = false;
thread_local bool t_statement_named = false;

struct BlockingRun {
  std::shared_ptr<BlockingJob> job;
  WaiterPtr waiter;
  BlockingOutcome outcome{BlockingOutcome::Kind::done, {}};
};
}  // namespace

asio::awaitable<BlockingOutcome> run_blocking_erased(Runtime& rt, std::shared_ptr<BlockingJob> job, CancelSignal cancel,
                                                     BlockingRoom room) {
  co_await cancellation_point();
  if (cancel.is_cancelled()) co_return BlockingOutcome{BlockingOutcome::Kind::cancelled, {}};
  auto run = std::make_shared<BlockingRun>();
  run->job = std::move(job);
  run->waiter = make_waiter();
  const bool statements = room == BlockingRoom::statements;
  asio::post(statements ? rt.statement_executor() : rt.blocking_executor(), [run, statements] {
    bool& named = statements ? t_statement_named : t_blocking_named;
    if (!named) {
      set_thread_name(statements ? "qv-statement" : "qv-blocking");
      named = true;
    }
    // A job whose wait was cancelled before it began does not run at all.
    if (is_completed(run->waiter)) return;
    try {
      run->job->run();
    } catch (...) {
      run->outcome = BlockingOutcome{BlockingOutcome::Kind::panicked, report_fault(std::current_exception())};
    }
    wake(run->waiter);
  });
  bool woken = co_await wait_async(run->waiter, std::move(cancel));
  if (!woken) co_return BlockingOutcome{BlockingOutcome::Kind::cancelled, {}};
  co_return run->outcome;
}

}  // namespace detail

}  // namespace qv::rt
