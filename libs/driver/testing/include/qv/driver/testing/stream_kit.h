// What the driver tests share to drive a connection to its answers: run an
// operation on a strand of the runtime and wait for it, start one while the
// test goes on, and read a result stream to its end. Everything runs on a
// strand, never on the bare io_context (see qv/testing/run_on.h for why).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qv/driver/driver.h"
#include "qv/runtime/runtime.h"
#include "qv/testing/run_on.h"

namespace qv::driver::testing {

// Runs `a` on a strand of the runtime and waits for its answer.
template <class T>
T run(rt::Runtime& rt, boost::asio::awaitable<T> a) {
  return qvtest::run_on(rt, std::move(a));
}

// Starts `a` on a strand of the runtime while the test goes on; the future
// holds its answer, or what it threw.
template <class T>
std::future<T> start(rt::Runtime& rt, boost::asio::awaitable<T> a) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  auto deliver = [](boost::asio::awaitable<T> inner,
                    std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(inner);
        p->set_value();
      } else {
        p->set_value(co_await std::move(inner));
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  };
  boost::asio::co_spawn(rt.make_strand(), deliver(std::move(a), std::move(promise)), boost::asio::detached);
  return future;
}

// Everything one statement answered: its chunks, its end, and the last error.
struct Outcome {
  std::vector<ChunkItem> chunks;
  std::optional<EndItem> end;
  std::optional<AppError> error;

  std::size_t rows() const {
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.chunk.rows.size();
    return n;
  }
  const Row& row(std::size_t i) const { return chunks.at(0).chunk.rows.at(i); }
  const std::vector<ColumnMeta>& columns() const { return *chunks.at(0).chunk.columns; }
};

// Reads a stream to its end; an error is kept and reading goes on.
inline boost::asio::awaitable<Outcome> drain(ResultStream& s) {
  Outcome o;
  for (;;) {
    auto item = co_await s.next();
    if (!item) break;
    if (!*item) {
      o.error = item->error();
      continue;
    }
    if (auto* c = std::get_if<ChunkItem>(&**item)) o.chunks.push_back(std::move(*c));
    else if (auto* e = std::get_if<EndItem>(&**item)) o.end = *e;
  }
  co_return o;
}

inline boost::asio::awaitable<Outcome> drain(std::unique_ptr<ResultStream> s) { co_return co_await drain(*s); }

// The items of a stream to its end as they came, each read by its own run.
using Items = std::vector<Result<ResultItem, AppError>>;

inline Items drain_items(rt::Runtime& rt, ResultStream& s) {
  Items items;
  while (auto item = run(rt, s.next())) items.push_back(std::move(*item));
  return items;
}

}  // namespace qv::driver::testing
