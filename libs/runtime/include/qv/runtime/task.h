// run_blocking: moves a blocking function to the runtime's blocking pool and
// awaits its value. The boundary catches everything the function throws,
// reports it to the fault hook and answers "a background task panicked";
// a wait cancelled (through Asio or its CancelSignal) answers "a background
// task was cancelled".
//
// The function is owned by the pool until it returns and may outlive a
// cancelled wait (a function already running cannot be stopped from outside),
// so it must own what it touches: capture by value or by shared ownership.
// A function not yet started when the wait is cancelled never runs.
//
// Compiler note (GCC 12): a lambda-expression or a braced aggregate written
// inside a co_await expression, as in `co_await run_blocking(rt, [p] {...})`,
// is destroyed twice when it captures or holds anything with a destructor.
// Name it first: `auto job = [p] {...}; co_await run_blocking(rt, std::move(job));`
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qv/core/result.h"
#include "qv/runtime/cancel.h"
#include "qv/runtime/errors.h"
#include "qv/runtime/runtime.h"

namespace qv::rt {

namespace detail {

struct BlockingJob {
  virtual ~BlockingJob() = default;
  virtual void run() = 0;
};

template <class F, class R = std::invoke_result_t<F&>>
struct BlockingJobOf final : BlockingJob {
  explicit BlockingJobOf(F f) : fn(std::move(f)) {}
  void run() override { value.emplace(fn()); }
  F fn;
  std::optional<R> value;
};

template <class F>
struct BlockingJobOf<F, void> final : BlockingJob {
  explicit BlockingJobOf(F f) : fn(std::move(f)) {}
  void run() override { fn(); }
  F fn;
};

struct BlockingOutcome {
  enum class Kind { done, panicked, cancelled } kind;
  std::string_view fault_class;
};

enum class BlockingRoom { pool, statements };

boost::asio::awaitable<BlockingOutcome> run_blocking_erased(Runtime& rt, std::shared_ptr<BlockingJob> job,
                                                            CancelSignal cancel, BlockingRoom room);

inline TaskError to_task_error(const BlockingOutcome& o) {
  return o.kind == BlockingOutcome::Kind::cancelled ? TaskError::cancelled() : TaskError::panicked(o.fault_class);
}

}  // namespace detail

// The function is taken by value: the coroutine starts only when awaited.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<Result<R, TaskError>> run_blocking(Runtime& rt, F fn,
                                                          CancelSignal cancel = CancelSignal::none()) {
  auto job = std::make_shared<detail::BlockingJobOf<F>>(std::move(fn));
  detail::BlockingOutcome o =
      co_await detail::run_blocking_erased(rt, job, std::move(cancel), detail::BlockingRoom::pool);
  if (o.kind != detail::BlockingOutcome::Kind::done) co_return err(detail::to_task_error(o));
  if constexpr (std::is_void_v<R>) {
    co_return Result<void, TaskError>{};
  } else {
    co_return Result<R, TaskError>(std::move(*job->value));
  }
}

// run_blocking in the statement room (Runtime::statement_executor): for a
// statement's worker that waits on its consumer while it holds its thread.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<Result<R, TaskError>> run_statement_blocking(Runtime& rt, F fn,
                                                                    CancelSignal cancel = CancelSignal::none()) {
  auto job = std::make_shared<detail::BlockingJobOf<F>>(std::move(fn));
  detail::BlockingOutcome o =
      co_await detail::run_blocking_erased(rt, job, std::move(cancel), detail::BlockingRoom::statements);
  if (o.kind != detail::BlockingOutcome::Kind::done) co_return err(detail::to_task_error(o));
  if constexpr (std::is_void_v<R>) {
    co_return Result<void, TaskError>{};
  } else {
    co_return Result<R, TaskError>(std::move(*job->value));
  }
}

}  // namespace qv::rt
