// Small helpers shared by the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <stdexcept>
#include <vector>

#include "qv/runtime/fault.h"
#include "qv/runtime/runtime.h"

namespace qv::rt::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// co_spawn with a completion token wants a default-constructible value
// (Result is not), so values travel back wrapped in an optional.
template <class T>
struct Spawned {
  using type = std::optional<T>;
  static asio::awaitable<type> wrap(asio::awaitable<T> a) { co_return co_await std::move(a); }
};
template <>
struct Spawned<void> {
  using type = void;
  static asio::awaitable<void> wrap(asio::awaitable<void> a) { co_await std::move(a); }
};

// Starts a coroutine on its own strand of the runtime.
template <class T>
std::future<typename Spawned<T>::type> start(Runtime& rt, asio::awaitable<T> a) {
  return asio::co_spawn(rt.make_strand(), Spawned<T>::wrap(std::move(a)), asio::use_future);
}

template <class F>
bool ready(F& f) {
  return f.wait_for(0s) == std::future_status::ready;
}

// The coroutine's value; one that does not finish within a generous bound
// fails the test.
template <class T>
T get(std::future<std::optional<T>>& f) {
  if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the coroutine did not finish");
  return std::move(*f.get());
}
inline void get(std::future<void>& f) {
  if (f.wait_for(60s) != std::future_status::ready) throw std::runtime_error("the coroutine did not finish");
  f.get();
}
template <class T>
T get(std::future<std::optional<T>>&& f) {
  return get(f);
}
inline void get(std::future<void>&& f) { get(f); }

// Runs a coroutine and waits for its value.
template <class T>
T run(Runtime& rt, asio::awaitable<T> a) {
  return get(start(rt, std::move(a)));
}

// Waits (really) until pred holds, polling briefly; for conditions that the
// code under test reaches on another thread without telling anyone.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds bound = 60s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(200us);
  }
  return true;
}

// Collects what the fault hook receives while it is alive.
class FaultRecorder {
 public:
  FaultRecorder() {
    prev_ = set_fault_hook([this](const FaultInfo& f) {
      std::lock_guard l(m_);
      faults_.push_back(f);
      cv_.notify_all();
    });
  }
  ~FaultRecorder() { set_fault_hook(prev_); }
  std::vector<FaultInfo> faults() const {
    std::lock_guard l(m_);
    return faults_;
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 60s, [&] { return faults_.size() >= n; });
  }

 private:
  FaultHook prev_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<FaultInfo> faults_;
};

class RuntimeFixture : public ::testing::Test {
 protected:
  RuntimeFixture() : rt(RuntimeOptions{4, 4}) { rt.start(); }
  Runtime rt;
};

}  // namespace qv::rt::test
