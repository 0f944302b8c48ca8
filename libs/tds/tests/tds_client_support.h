// Helpers of the client tests: a runtime, a connected socket to the fake peer
// and a log sink that records lines.
#pragma once

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "qv/runtime/runtime.h"
#include "qv/tds/client.h"
#include "qv/tds/log.h"
#include "qv/tds/testing/fake_peer.h"

namespace tdstest {

inline boost::asio::ip::tcp::socket connect_to(qv::rt::Runtime& rt, std::uint16_t port) {
  boost::asio::ip::tcp::socket s(rt.executor());
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  return s;
}

template <class T>
T run(qv::rt::Runtime& rt, boost::asio::awaitable<T> a) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  return std::move(*boost::asio::co_spawn(rt.executor(), wrapped(std::move(a)), boost::asio::use_future).get());
}

// Starts a coroutine; its result comes through the future (wrapped, since a
// Result has no default value).
template <class T>
std::future<std::optional<T>> start(qv::rt::Runtime& rt, boost::asio::awaitable<T> a,
                                    boost::asio::cancellation_signal* cancel = nullptr) {
  auto wrapped = [](boost::asio::awaitable<T> inner) -> boost::asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(inner));
  };
  if (cancel)
    return boost::asio::co_spawn(rt.executor(), wrapped(std::move(a)),
                                 boost::asio::bind_cancellation_slot(cancel->slot(), boost::asio::use_future));
  return boost::asio::co_spawn(rt.executor(), wrapped(std::move(a)), boost::asio::use_future);
}

struct LogLines {
  std::mutex m;
  std::vector<std::string> lines;
  LogLines(qv::tds::LogLevel lowest = qv::tds::LogLevel::Trace) {
    qv::tds::set_log_sink(
        [this](qv::tds::LogLevel l, std::string_view target, std::string_view msg, const qv::tds::LogFields& f) {
          std::string s = std::to_string(static_cast<int>(l)) + " " + std::string(target) + ": " + std::string(msg);
          for (auto& [k, v] : f) s += " " + k + "=" + v;
          std::lock_guard lock(m);
          lines.push_back(s);
        },
        lowest);
  }
  ~LogLines() { qv::tds::set_log_sink(nullptr, qv::tds::LogLevel::Off); }
  std::size_t count(const std::string& needle) {
    std::lock_guard lock(m);
    std::size_t n = 0;
    for (auto& l : lines) n += l.find(needle) != std::string::npos;
    return n;
  }
};

}  // namespace tdstest
