// Runs a coroutine on a runtime's executor and waits for its end, from a test's
// own thread; what the coroutine throws is thrown here.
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
  return std::move(*boost::asio::co_spawn(rt.executor(), wrapped(std::move(a)), boost::asio::use_future).get());
}

inline void run_on(qv::rt::Runtime& rt, boost::asio::awaitable<void> a) {
  boost::asio::co_spawn(rt.executor(), std::move(a), boost::asio::use_future).get();
}

}  // namespace qvtest
