// Reaching the store from an asynchronous body: the operation runs on the
// runtime's blocking pool with its own reference to the store, and a worker
// that ends badly answers "a background task panicked" or "a background task
// was cancelled" as an Internal error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <type_traits>
#include <utility>

#include "qv/runtime/task.h"
#include "qv/store/store.h"

namespace qv::store {

inline StoreError background_task_error(const rt::TaskError& e) { return internal_error(std::string(e.text())); }

// fn(Store&) answers a StoreResult<T>; it must own what it captures.
template <class F, class R = std::invoke_result_t<F&, Store&>>
boost::asio::awaitable<R> on_store(rt::Runtime& runtime, StoreHandle store, F fn,
                                   rt::CancelSignal cancel = rt::CancelSignal::none()) {
  // Named first: a temporary with a destructor inside a co_await expression
  // is destroyed twice by GCC 12.
  auto job = [store = std::move(store), fn = std::move(fn)]() mutable -> R { return fn(*store); };
  auto waiting = rt::run_blocking(runtime, std::move(job), std::move(cancel));
  auto outcome = co_await std::move(waiting);
  if (!outcome) co_return err(background_task_error(outcome.error()));
  co_return std::move(*outcome);
}

}  // namespace qv::store
