// The runtime: one io_context run by a small pool of worker threads for all
// work that waits on the network or on timers, a separate thread pool for
// blocking work (see run_blocking in task.h), and a room of its own for the
// statement workers of client libraries that block (see
// run_statement_blocking).
//
// This library compiles Asio once (BOOST_ASIO_SEPARATE_COMPILATION is set for
// everyone who links qv_runtime), so any target that includes Asio headers
// must link qv_runtime.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <utility>

#include "qv/runtime/cancel.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace qv::rt {

struct RuntimeOptions {
  std::size_t worker_threads = 4;     // threads running the io_context
  std::size_t blocking_threads = 16;  // threads of the blocking pool
  // Threads of the statement room. A worker of a blocking client library
  // (SQLite, DuckDB, ODBC, Oracle, Flight SQL) holds its thread while its
  // result waits for the window's acknowledgement, for up to the pump's 30
  // seconds; in a room of their own, any number of such results leave the
  // local store, files, the vault and git their whole pool. Statements past
  // this many wait for a worker to end.
  std::size_t statement_threads = 64;
};

class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  // Stops and joins every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the worker threads (named "qv-io-N"). Idempotent.
  void start();
  // Stops the io_context and the blocking pool and joins their threads.
  // Work still queued is dropped; coroutines waiting at that moment are
  // destroyed when the runtime is. Called from one of the runtime's worker
  // threads it throws Bug (a thread cannot join itself); it must not be
  // called from a blocking job either.
  //
  // Close or destroy what coroutines wait on (channels, locks, replies,
  // fake clocks) before the runtime itself: a waiter still queued there holds
  // a handler aimed at this runtime's io_context.
  void stop();
  bool running() const noexcept;

  // The executor of the io_context.
  boost::asio::any_io_executor executor() const;
  // A new strand on the io_context: handlers given to it never run at once.
  boost::asio::any_io_executor make_strand() const;
  // The executor of the blocking pool.
  boost::asio::any_io_executor blocking_executor() const;
  // The executor of the statement room: for a statement's worker that may
  // wait on its consumer, never for short work.
  boost::asio::any_io_executor statement_executor() const;

  boost::asio::io_context& io_context() noexcept;

  const RuntimeOptions& options() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs a task on the runtime, on a strand of its own. The boundary catches
// everything: a fault is reported to the fault hook and goes no further; an
// Asio cancellation (operation_aborted) ends the task quietly. When `cancel`
// fires, the task's current await is cancelled through Asio (terminal).
void spawn(Runtime& rt, boost::asio::awaitable<void> task, CancelSignal cancel = CancelSignal::none());

// The same boundary for a task on a strand made over `where` rather than one
// of the runtime's own: for work that the task at `where` reads right after
// it is made, which stays on one thread and in its cache.
void spawn_over(const boost::asio::any_io_executor& where, boost::asio::awaitable<void> task);

template <class T>
void spawn(Runtime& rt, boost::asio::awaitable<T> task, CancelSignal cancel = CancelSignal::none()) {
  spawn(
      rt,
      [](boost::asio::awaitable<T> t) -> boost::asio::awaitable<void> { (void)co_await std::move(t); }(std::move(task)),
      std::move(cancel));
}

}  // namespace qv::rt
