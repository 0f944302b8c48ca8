// Runs one coroutine to its end on a private io_context.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <utility>

template <class T>
T run_now(boost::asio::awaitable<T> a) {
  boost::asio::io_context ctx;
  // Waits woken from other threads hold no work of their own: keep the
  // context running until the coroutine has answered.
  auto guard = boost::asio::make_work_guard(ctx);
  std::optional<T> out;
  boost::asio::co_spawn(
      ctx,
      [&]() -> boost::asio::awaitable<void> {
        out.emplace(co_await std::move(a));
        guard.reset();
      },
      boost::asio::detached);
  ctx.run();
  return std::move(*out);
}
