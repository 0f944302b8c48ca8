// Runs a coroutine on a strand of a runtime and waits for its end, from a
// test's own thread; what the coroutine throws is thrown here. A strand, as
// every spawn of the program gives: the io_context has several threads, and
// the branches of an `||` or `&&` group run on the caller's executor, so on
// the bare io_context one branch's completion would emit cancellation into
// the other branch's slot while that branch resumes on another thread (the
// slots are not thread-safe; seen as a crash inside Asio's cancellation).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <utility>

#include "qv/runtime/runtime.h"

namespace qvtest {

template <class T>
T run_on(qv::rt::Runtime& rt, boost::asio::awaitable<T> a) {
  // Wrapped so that a T without a default constructor can cross the future.
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*boost::asio::co_spawn(rt.make_strand(), wrapped(std::move(a)), boost::asio::use_future).get());
}

inline void run_on(qv::rt::Runtime& rt, boost::asio::awaitable<void> a) {
  boost::asio::co_spawn(rt.make_strand(), std::move(a), boost::asio::use_future).get();
}

}  // namespace qvtest
