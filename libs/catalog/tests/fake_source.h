// A StructureReader over fixed levels that counts its calls, for the cache tests.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qv/catalog/cache.h"
#include "qv/core/describe.h"
#include "qv/core/json.h"

namespace qv::catalog::testing {

namespace asio = boost::asio;

inline TreeNode node(std::vector<std::string> path, NodeKind kind, std::string name = {},
                     std::optional<std::string> detail = std::nullopt, std::vector<NodeBadge> badges = {}) {
  TreeNode n;
  n.path = ObjectPath{std::move(path)};
  n.kind = kind;
  n.name = name.empty() && !n.path.value.empty() && !(kind >= NodeKind::Tables && kind <= NodeKind::Types)
               ? n.path.value.back()
               : std::move(name);
  n.has_children = kind != NodeKind::Column;
  n.detail = std::move(detail);
  n.badges = std::move(badges);
  return n;
}

struct FakeSource final : session::StructureReader {
  explicit FakeSource(asio::io_context& io) : io(io) {}
  asio::io_context& io;
  std::map<std::vector<std::string>, std::vector<TreeNode>> levels;
  std::map<std::vector<std::string>, std::vector<driver::OutlineLevel>> outlines;
  std::vector<std::string> calls;            // "children a/b", "outline a", "search x"
  std::shared_ptr<asio::steady_timer> gate;  // when set, every read waits for it

  static std::string joined(const std::vector<std::string>& p) {
    std::string s;
    for (const auto& x : p) s += (s.empty() ? "" : "/") + x;
    return s;
  }
  boost::asio::awaitable<void> wait_gate() {
    if (auto g = gate) co_await g->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  session::Answer<std::vector<TreeNode>> read_tree_level(std::string session, ObjectPath path) override {
    calls.push_back("children " + joined(path.value));
    co_await wait_gate();
    if (session != "s1" && session != "s2") co_return err(AppError::internal("no session with id " + session));
    auto it = levels.find(path.value);
    if (it == levels.end()) co_return err(AppError::internal("no such level"));
    co_return it->second;
  }
  session::Answer<std::vector<driver::OutlineLevel>> read_outline(std::string, ObjectPath schema) override {
    calls.push_back("outline " + joined(schema.value));
    co_await wait_gate();
    auto it = outlines.find(schema.value);
    if (it == outlines.end()) co_return std::vector<driver::OutlineLevel>{};
    co_return it->second;
  }
  session::Answer<std::vector<TreeNode>> search_object_names(std::string, std::string needle, std::uint32_t) override {
    calls.push_back("search " + needle);
    co_return std::vector<TreeNode>{};
  }
  std::vector<std::string> take() { return std::exchange(calls, {}); }
};

inline std::string error_text(const AppError& e) { return write_json(to_json(e)); }

// Runs one coroutine to its end on `io`.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> a) {
  std::optional<T> out;
  auto wrapper = [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); };
  asio::co_spawn(io, wrapper(), asio::detached);
  io.restart();
  io.run();
  return std::move(*out);
}
inline void run(asio::io_context& io, asio::awaitable<void> a) {
  auto wrapper = [&]() -> asio::awaitable<void> { co_await std::move(a); };
  asio::co_spawn(io, wrapper(), asio::detached);
  io.restart();
  io.run();
}

}  // namespace qv::catalog::testing
